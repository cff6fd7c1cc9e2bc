// What the pixel walks share: the walk entries that the dispatcher
// (packDispatch.cpp) chooses from, and the plain helpers they use.
//
// Each walk lives in a file of its own, one per instruction set, its vector
// code under function-level target attributes. The helpers here use no
// instruction-set intrinsics, so every copy of them that the compiler keeps
// out of line runs on any processor of the architecture.

#ifndef SNAPPHOTO_PACKINTERNAL_H
#define SNAPPHOTO_PACKINTERNAL_H

#include <cstddef>
#include <cstdint>

#include "pixelConversion.h"

// The walks. Each writes block.width * block.height * map.length bytes to
// `out`, the same bytes as packPixelsReference, which handles any block.
// The others are called only after the dispatcher's shortcuts (empty
// output, row copy top down, a format of zeros), so they never see those
// cases; each hands every geometry it does not handle to the reference
// walk. They read only the bytes of the emitted rows' pixels,
// [row start, row start + width * pixelSize), and write only the output.
void packPixelsReference(const Tk_PhotoImageBlock &block, const ChannelMap &map, bool reverse,
                         unsigned char *out);
#if defined(__x86_64__)
void packPixelsSsse3(const Tk_PhotoImageBlock &block, const ChannelMap &map, bool reverse,
                     unsigned char *out);
void packPixelsAvx2(const Tk_PhotoImageBlock &block, const ChannelMap &map, bool reverse,
                    unsigned char *out);
void packPixelsAvx512Vbmi(const Tk_PhotoImageBlock &block, const ChannelMap &map, bool reverse,
                          unsigned char *out);
#endif
#if defined(__aarch64__)
void packPixelsNeon(const Tk_PhotoImageBlock &block, const ChannelMap &map, bool reverse,
                    unsigned char *out);
#endif

// The start of the k-th emitted row. Rows are addressed by index, never by
// stepping a pointer, so no address before the first row or past the last
// one is formed.
inline const unsigned char *emittedRow(const Tk_PhotoImageBlock &block, bool reverse, size_t k)
{
    const ptrdiff_t rowIndex =
        reverse ? block.height - 1 - static_cast<ptrdiff_t>(k) : static_cast<ptrdiff_t>(k);
    return block.pixelPtr + rowIndex * block.pitch;
}

// Bottom up, each emitted row lies below the one before, where the
// processor's own prefetching does not look, so the vector walks fetch the
// row this many rows ahead while they walk the current one, into the
// second-level cache (prefetcht1). One row ahead into the first level, as
// before, gained nothing here: the rows arrived late and crowded the first
// level; two rows ahead into the second took bottom-up walks at 2000x2000
// from 1.3-2.0 ms to 1.0-1.5 ms. Top down the processor's prefetching does
// better alone.
constexpr size_t PREFETCH_ROWS_AHEAD = 2;

// The row that bottom-up walks fetch while emitting row k, or nullptr when
// there is none (top down, or near the end).
inline const unsigned char *prefetchRow(const Tk_PhotoImageBlock &block, bool reverse, size_t k)
{
    return reverse && k + PREFETCH_ROWS_AHEAD < static_cast<size_t>(block.height)
               ? emittedRow(block, reverse, k + PREFETCH_ROWS_AHEAD)
               : nullptr;
}

// The reference's inner loops for `count` pixels from `pixel`: the tails of
// rows that a vector step does not cover. Returns the output's new end.
inline unsigned char *packPixelRun(const unsigned char *pixel, size_t count, size_t pixelSize,
                                   const ChannelMap &map, unsigned char *out)
{
    for (size_t x = 0; x < count; x++) {
        const unsigned char *source = pixel + x * pixelSize;
        for (size_t i = 0; i < map.length; i++) {
            const int32_t entry = map.entries[i];
            *out++ = entry < 0 ? 0 : source[entry];
        }
    }
    return out;
}

// True when every channel of the map lies inside its pixel, so that the
// bytes of a row's pixels hold everything the row's output needs.
inline bool channelsInsidePixel(const Tk_PhotoImageBlock &block, const ChannelMap &map)
{
    for (size_t i = 0; i < map.length; i++) {
        if (map.entries[i] >= block.pixelSize) {
            return false;
        }
    }
    return true;
}

// The most mask bytes a walk keeps (on its stack): enough for formats of up
// to 32 letters on Tk's 4-byte pixels with 64-byte vectors.
constexpr size_t MAX_MASK_BYTES = 1024;
constexpr unsigned char SHUFFLE_ZERO = 0x80;

// The format compiled into byte-shuffle masks for vectors of V bytes: one
// step loads V bytes holding `pixelsPerStep` whole pixels and writes their
// `outBytesPerStep` output bytes with `maskCount` shuffles of V bytes each.
// Mask byte o of the step's output is the source byte's index within the
// loaded vector, or SHUFFLE_ZERO for a zero byte (and for the bytes past the
// step's output in the last mask). SHUFFLE_ZERO has its top bit set, which
// pshufb takes for zero and which lies past the end of any table for NEON's
// table lookups, which give zero there too.
struct ShufflePlan {
    size_t pixelsPerStep;
    size_t outBytesPerStep;
    size_t maskCount;
    alignas(64) unsigned char masks[MAX_MASK_BYTES];
};

// Fills `plan` for vectors of `vectorBytes` bytes; false when the block or
// the format does not fit such steps (a pixel wider than a vector, a
// channel outside the pixel, more mask bytes than MAX_MASK_BYTES).
inline bool buildShufflePlan(const Tk_PhotoImageBlock &block, const ChannelMap &map,
                             size_t vectorBytes, ShufflePlan *plan)
{
    if (block.pixelSize <= 0 || static_cast<size_t>(block.pixelSize) > vectorBytes ||
        !channelsInsidePixel(block, map)) {
        return false;
    }
    const auto pixelSize = static_cast<size_t>(block.pixelSize);
    const size_t length = map.length;
    plan->pixelsPerStep = vectorBytes / pixelSize;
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
        const int32_t entry = map.entries[channel];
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

// True when a row's pixels are fewer bytes than one vector: the vector walks
// would only build their masks to walk the rows pixel by pixel, so they
// leave such photos to the reference walk.
inline bool narrowerThanOneStep(const Tk_PhotoImageBlock &block, size_t vectorBytes)
{
    return static_cast<size_t>(block.width) * static_cast<size_t>(block.pixelSize) < vectorBytes;
}

#endif  // SNAPPHOTO_PACKINTERNAL_H
