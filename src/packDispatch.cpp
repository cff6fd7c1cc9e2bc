// The dispatcher: one table of the walk variants and the processor
// queries.
//
// Adding a variant is a file of its own with its planner and row kernel
// (declared in packInternal.h) and one row of the table below.

#include <cstring>

#include "packInternal.h"

namespace {

bool alwaysRuns()
{
    return true;
}

// The processor's features, as the compiler's run-time library recorded
// them at load time (including whether the system saves the wider
// registers): a few loads and tests at each call.
#if defined(__x86_64__)
bool runsSsse3()
{
    return __builtin_cpu_supports("ssse3");
}

bool runsAvx2()
{
    return __builtin_cpu_supports("avx2");
}

bool runsAvx512Vbmi()
{
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vbmi");
}
#endif

// In the order in which each needs more of the processor than the one
// before, so that the ones this processor runs are always the first few;
// each hands the formats its own planner declines to the kernels of the
// ones before it. The reference comes first and runs everywhere.
constexpr WalkVariant VARIANTS[] = {
    {"reference", alwaysRuns, 0, planReference},
#if defined(__x86_64__)
    {"ssse3", runsSsse3, 16, planSsse3},
    {"avx2", runsAvx2, 16, planAvx2},
    {"avx512vbmi", runsAvx512Vbmi, 128, planAvx512Vbmi},
#endif
#if defined(__aarch64__)
    // NEON is part of the base instruction set of AArch64.
    {"neon", alwaysRuns, 16, planNeon},
#endif
};
constexpr size_t VARIANT_COUNT = sizeof VARIANTS / sizeof VARIANTS[0];

// The last variant of the table that this processor runs.
size_t chosenVariant()
{
    return packVariantCount() - 1;
}

// The block's rows as PixelRows, whose rows lie top row first in memory:
// rows that lie bottom row first (a negative pitch) are the same rows in the
// other order, so `reverse` is turned over for them.
PixelRows rowsOf(const Tk_PhotoImageBlock &block, bool *reverse)
{
    const auto width = static_cast<size_t>(block.width);
    const auto height = static_cast<size_t>(block.height);
    const auto pixelSize = static_cast<size_t>(block.pixelSize);
    if (block.pitch >= 0) {
        return PixelRows{block.pixelPtr, width, height, static_cast<size_t>(block.pitch),
                         pixelSize};
    }
    *reverse = !*reverse;
    const auto pitch = static_cast<size_t>(-static_cast<ptrdiff_t>(block.pitch));
    return PixelRows{block.pixelPtr - (height - 1) * pitch, width, height, pitch, pixelSize};
}

}  // namespace

size_t walkVariantCount()
{
    return VARIANT_COUNT;
}

const WalkVariant &walkVariant(size_t variant)
{
    return VARIANTS[variant];
}

size_t packVariantCount()
{
    size_t count = 0;
    while (count < VARIANT_COUNT && VARIANTS[count].runs()) {
        count++;
    }
    return count;
}

const char *packVariantName(size_t variant)
{
    return variant < packVariantCount() ? VARIANTS[variant].name : VARIANTS[0].name;
}

size_t packCompiledVariantCount()
{
    return VARIANT_COUNT;
}

const char *packCompiledVariantName(size_t variant)
{
    return variant < VARIANT_COUNT ? VARIANTS[variant].name : VARIANTS[0].name;
}

const char *packChosenVariantName()
{
    return VARIANTS[chosenVariant()].name;
}

void packPixelsWith(size_t variant, const Tk_PhotoImageBlock &block, const ChannelMap &map,
                    bool reverse, unsigned char *out)
{
    if (block.width <= 0 || block.height <= 0) {
        return;
    }
    // A variant this processor cannot run is the reference walk.
    const PixelRows rows = rowsOf(block, &reverse);
    walkPixelRows(variant < packVariantCount() ? variant : 0, rows, map, reverse, out);
}

void packPixels(const Tk_PhotoImageBlock &block, const ChannelMap &map, bool reverse,
                unsigned char *out)
{
    if (block.width <= 0 || block.height <= 0) {
        return;
    }
    const PixelRows rows = rowsOf(block, &reverse);
    walkPixelRows(chosenVariant(), rows, map, reverse, out);
}

void packPixelRows(const PixelRows &rows, const ChannelMap &map, bool reverse,
                   unsigned char *out)
{
    walkPixelRows(chosenVariant(), rows, map, reverse, out);
}
