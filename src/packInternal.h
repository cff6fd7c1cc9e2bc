// What the pixel walk's parts share: the runs of rows that the driver
// (packDriver.cpp) hands to a row kernel, the plan a kernel works from, the
// table of variants (packDispatch.cpp), and the plain helpers of the
// kernels.
//
// Each instruction set lives in a file of its own with one planner, which
// compiles a pixel format into its plan and picks its row kernel, and the
// kernels, their vector code under function-level target attributes. The
// helpers here use no instruction-set intrinsics, so every copy of them that
// the compiler keeps out of line runs on any processor of the architecture.

#ifndef SNAPPHOTO_PACKINTERNAL_H
#define SNAPPHOTO_PACKINTERNAL_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>

#include "pixelConversion.h"

// A pixel layout as the kernels see it: `length` output bytes a pixel, byte
// i taken from byte entries[i] of a source pixel of `pixelSize` bytes (every
// entry inside the pixel), or zero for CHANNEL_ZERO.
struct PixelFormat {
    const int32_t *entries;
    size_t length;
    size_t pixelSize;
};

// What a row kernel converts in one call: `rows` rows of `width` pixels,
// row r starting at first + r * pitch (the pitch of either sign: the driver
// lays the rows out in the order they are emitted), their output one row
// after another.
struct RowRun {
    const unsigned char *first;
    ptrdiff_t pitch;
    size_t rows;
    size_t width;
};

// Row r of a run. Rows are addressed by index, never by stepping a pointer,
// so no address before the first row or past the last one is formed.
inline const unsigned char *rowOf(const RowRun &run, size_t r)
{
    return run.first + static_cast<ptrdiff_t>(r) * run.pitch;
}

struct WalkPlan;

// A row kernel: converts the run into `out` and returns the output's new
// end. Each row is whole vector steps, the last of which may take fewer
// pixels than a step holds, so that its loads may read up to plan.overread
// bytes past the row's pixels and its stores may write up to plan.overrun
// bytes past the run's output. The driver sees to it that those bytes are
// there: the bytes after the row in the block's storage, the output of
// later rows, or scratch memory at the ends.
// (The run comes by value, and each kernel keeps what it reads of the plan
// in locals: the output could alias either as far as the compiler knows,
// which would have it load them again after every store.)
using RowKernel = unsigned char *(*)(const WalkPlan &plan, RowRun run, unsigned char *out);

// The most bytes of plan an instruction set keeps (on the driver's stack).
constexpr size_t PLAN_STATE_BYTES = 4096;

// A pixel format compiled for one instruction set: the kernel to run, how
// far past a row and its output the kernel reaches, and whatever the kernel
// needs (masks, tables), kept in `state` as a type of the instruction set's
// own file.
struct WalkPlan {
    PixelFormat format;
    RowKernel kernel;
    size_t overread;
    size_t overrun;
    alignas(64) unsigned char state[PLAN_STATE_BYTES];

    template <class T> T *make()
    {
        static_assert(sizeof(T) <= PLAN_STATE_BYTES && alignof(T) <= 64,
                      "an instruction set's plan must fit WalkPlan::state");
        return new (state) T;
    }
    template <class T> const T &get() const
    {
        return *std::launder(reinterpret_cast<const T *>(state));
    }
};

// A planner: fills `plan` (format and kernel included) for rows of `width`
// pixels in `format`, or returns false when its steps do not take that
// format (a pixel wider than its vector, a format longer than its masks),
// and a narrower variant is asked instead.
using WalkPlanner = bool (*)(const PixelFormat &format, size_t width, WalkPlan *plan);

bool planReference(const PixelFormat &format, size_t width, WalkPlan *plan);
#if defined(__x86_64__)
bool planSsse3(const PixelFormat &format, size_t width, WalkPlan *plan);
bool planAvx2(const PixelFormat &format, size_t width, WalkPlan *plan);
bool planAvx512Vbmi(const PixelFormat &format, size_t width, WalkPlan *plan);
#endif
#if defined(__aarch64__)
bool planNeon(const PixelFormat &format, size_t width, WalkPlan *plan);
#endif

// One row of the table of variants (packDispatch.cpp).
struct WalkVariant {
    const char *name;
    unsigned required;  // the PackFeature bits the variant's code needs
    // The most bytes one step of the variant permutes as one table: bottom
    // up, packed rows of at most half that many bytes are walked a window
    // of rows at a time. 0: no windows.
    size_t windowBytes;
    WalkPlanner plan;
};

size_t walkVariantCount();
const WalkVariant &walkVariant(size_t variant);

// The reference walk in size_t geometry: one table read and one byte copy
// per output byte, for any rows and any map. It is the oracle that the
// tests hold the other variants to.
void packRowsReference(const PixelRows &rows, const ChannelMap &map, bool reverse,
                       unsigned char *out);

// True when the rows hold fewer bytes than the narrowest vector step: the
// reference walks them, whichever variant is asked for, and no variant need
// be chosen for them.
inline bool fewerBytesThanAStep(const PixelRows &rows)
{
    return rows.width * rows.pixelSize * rows.height < 16;
}

// The driver: packs `rows` with the variant's kernels (and, where its
// planner declines the format, with those of the variants before it).
void walkPixelRows(size_t variant, const PixelRows &rows, const ChannelMap &map, bool reverse,
                   unsigned char *out);

// The steps of every row of a run: `whole` steps of `pixels` pixels, then
// one of the `partial` pixels left (0: none).
struct RowSteps {
    size_t whole;
    size_t partial;

    RowSteps(size_t width, size_t pixels) : whole(width / pixels), partial(width % pixels) {}
};

// The row loops of the kernels, unrolled: calls rows(count, last) with
// `count` a std::integral_constant of the number of whole steps a row
// takes where that is 1 to 4 (3 where a partial step follows) and 0
// otherwise (the kernel then reads steps.whole), and `last` one of whether a
// partial step ends each row. A macro, not a function: `rows` is compiled
// for the kernel's instruction set and must be inlined into the kernel,
// which a function of no instruction set could not take in.
#define SNAPPHOTO_UNROLLED_ROWS(steps, rows)                                                       \
    do {                                                                                           \
        using Last = std::true_type;                                                               \
        using NoLast = std::false_type;                                                            \
        if ((steps).partial != 0) {                                                                \
            switch ((steps).whole) {                                                               \
            case 1: rows(std::integral_constant<size_t, 1>(), Last()); break;                      \
            case 2: rows(std::integral_constant<size_t, 2>(), Last()); break;                      \
            case 3: rows(std::integral_constant<size_t, 3>(), Last()); break;                      \
            default: rows(std::integral_constant<size_t, 0>(), Last()); break;                     \
            }                                                                                      \
        } else {                                                                                   \
            switch ((steps).whole) {                                                               \
            case 1: rows(std::integral_constant<size_t, 1>(), NoLast()); break;                    \
            case 2: rows(std::integral_constant<size_t, 2>(), NoLast()); break;                    \
            case 3: rows(std::integral_constant<size_t, 3>(), NoLast()); break;                    \
            case 4: rows(std::integral_constant<size_t, 4>(), NoLast()); break;                    \
            default: rows(std::integral_constant<size_t, 0>(), NoLast()); break;                   \
            }                                                                                      \
        }                                                                                          \
    } while (false)

// The most mask bytes a plan keeps: enough for formats of up to 32 letters
// on Tk's 4-byte pixels with 64-byte vectors.
constexpr size_t MAX_MASK_BYTES = 1024;
constexpr unsigned char SHUFFLE_ZERO = 0x80;

// The format compiled into byte-shuffle masks: one step loads S source
// bytes holding `pixelsPerStep` whole pixels and writes their
// `outBytesPerStep` output bytes as `maskCount` vectors of V bytes, each
// shuffled from the loaded bytes with a mask of its own. Mask byte o of the
// step's output is the source byte's index within the loaded bytes, or
// SHUFFLE_ZERO for a zero byte (and for the bytes past the step's output in
// the last mask). SHUFFLE_ZERO has its top bit set, which pshufb takes for
// zero, which lies past the end of any table for NEON's table lookups (they
// give zero there too), and which marks the bytes that the AVX-512
// permutations zero by mask.
struct ShufflePlan {
    size_t pixelsPerStep;
    size_t outBytesPerStep;
    size_t maskCount;
    alignas(64) unsigned char masks[MAX_MASK_BYTES];
};

// Fills `plan` for steps that load `sourceBytes` (at most 128) and store
// vectors of `vectorBytes`; false when the format does not fit such steps
// (a pixel wider than the loaded bytes, more mask bytes than
// MAX_MASK_BYTES).
inline bool buildShufflePlan(const PixelFormat &format, size_t sourceBytes, size_t vectorBytes,
                             ShufflePlan *plan)
{
    const size_t pixelSize = format.pixelSize;
    const size_t length = format.length;
    if (pixelSize == 0 || pixelSize > sourceBytes || length == 0) {
        return false;
    }
    plan->pixelsPerStep = sourceBytes / pixelSize;
    if (length > MAX_MASK_BYTES / plan->pixelsPerStep) {
        return false;
    }
    plan->outBytesPerStep = plan->pixelsPerStep * length;
    plan->maskCount = (plan->outBytesPerStep + vectorBytes - 1) / vectorBytes;
    if (plan->maskCount * vectorBytes > MAX_MASK_BYTES) {
        return false;
    }
    // Output byte o is channel `channel` of the pixel whose bytes start at
    // `pixel`, counted along without a division per byte.
    size_t channel = 0;
    size_t pixel = 0;
    for (size_t o = 0; o < plan->outBytesPerStep; o++) {
        const int32_t entry = format.entries[channel];
        plan->masks[o] = entry < 0 ? SHUFFLE_ZERO
                                   : static_cast<unsigned char>(pixel + static_cast<size_t>(entry));
        if (++channel == length) {
            channel = 0;
            pixel += pixelSize;
        }
    }
    for (size_t o = plan->outBytesPerStep; o < plan->maskCount * vectorBytes; o++) {
        plan->masks[o] = SHUFFLE_ZERO;
    }
    return true;
}

#endif  // SNAPPHOTO_PACKINTERNAL_H
