// The dispatcher: one table of the walk variants, the processor's features,
// and the choice of a variant from them, which the environment can steer.
//
// Adding a variant is a file of its own with its planner and row kernel
// (declared in packInternal.h) and one row of the table below.

#include <cstdlib>
#include <cstring>

#include "packInternal.h"

namespace {

constexpr unsigned X86_SSSE3 = PACK_SSSE3;
constexpr unsigned X86_AVX2 = X86_SSSE3 | PACK_AVX2;
constexpr unsigned X86_AVX512VBMI = X86_AVX2 | PACK_AVX512F | PACK_AVX512BW | PACK_AVX512VBMI;

// In the order in which each needs more of the processor than the one
// before: each variant's requirements include those of the ones before it,
// whose kernels it hands the formats its own planner declines, so the ones a
// processor runs are always the first few. The reference comes first and
// runs everywhere.
constexpr WalkVariant VARIANTS[] = {
    {"reference", 0, 0, planReference},
#if defined(__x86_64__)
    {"ssse3", X86_SSSE3, 16, planSsse3},
    {"avx2", X86_AVX2, 16, planAvx2},
    {"avx512vbmi", X86_AVX512VBMI, 128, planAvx512Vbmi},
#endif
#if defined(__aarch64__)
    {"neon", PACK_NEON, 16, planNeon},
#endif
};
constexpr size_t VARIANT_COUNT = sizeof VARIANTS / sizeof VARIANTS[0];

bool runsOn(const WalkVariant &variant, unsigned features)
{
    return (variant.required & ~features) == 0;
}

size_t chosenVariant()
{
    return packChooseVariant(packProcessorFeatures(), std::getenv(PACK_VARIANT_VARIABLE));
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

unsigned packProcessorFeatures()
{
    unsigned features = 0;
    // The compiler's run-time library records them once, at load time
    // (including whether the system saves the wider registers): a few
    // loads and tests at each call.
#if defined(__x86_64__)
    if (__builtin_cpu_supports("ssse3")) {
        features |= PACK_SSSE3;
    }
    if (__builtin_cpu_supports("avx")) {
        features |= PACK_AVX;
    }
    if (__builtin_cpu_supports("avx2")) {
        features |= PACK_AVX2;
    }
    if (__builtin_cpu_supports("avx512f")) {
        features |= PACK_AVX512F;
    }
    if (__builtin_cpu_supports("avx512bw")) {
        features |= PACK_AVX512BW;
    }
    if (__builtin_cpu_supports("avx512vbmi")) {
        features |= PACK_AVX512VBMI;
    }
#endif
#if defined(__aarch64__)
    // NEON is part of the base instruction set of AArch64.
    features |= PACK_NEON;
#endif
    return features;
}

size_t packChooseVariant(unsigned features, const char *requested)
{
    size_t best = 0;
    for (size_t v = 0; v < VARIANT_COUNT && runsOn(VARIANTS[v], features); v++) {
        if (requested != nullptr && std::strcmp(requested, VARIANTS[v].name) == 0) {
            return v;
        }
        best = v;
    }
    return best;
}

size_t packVariantCount()
{
    const unsigned features = packProcessorFeatures();
    size_t count = 0;
    while (count < VARIANT_COUNT && runsOn(VARIANTS[count], features)) {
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

size_t packPixelRows(const PixelRows &rows, const ChannelMap &map, bool reverse, unsigned char *out)
{
    // Tiny photos skip the choice, which reads the environment.
    const size_t variant = fewerBytesThanAStep(rows) ? 0 : chosenVariant();
    walkPixelRows(variant, rows, map, reverse, out);
    return variant;
}

size_t packPixels(const Tk_PhotoImageBlock &block, const ChannelMap &map, bool reverse,
                  unsigned char *out)
{
    if (block.width <= 0 || block.height <= 0) {
        return 0;
    }
    const PixelRows rows = rowsOf(block, &reverse);
    return packPixelRows(rows, map, reverse, out);
}
