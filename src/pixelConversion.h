// Pixel conversion: decoding a format string into a channel map, and
// packing a Tk photo's pixel block into bytes in that layout.
//
// This unit needs nothing of Tcl but its allocator, and nothing of Tk but
// the layout of Tk_PhotoImageBlock, so it can be tested on blocks that Tk
// itself never produces.

#ifndef SNAPPHOTO_PIXELCONVERSION_H
#define SNAPPHOTO_PIXELCONVERSION_H

#include <cstddef>
#include <cstdint>

#include <tk.h>

// A ChannelMap entry that stands for a constant zero byte in the output.
constexpr int32_t CHANNEL_ZERO = -1;

// One entry per format character, in format order: the byte offset of that
// channel within a source pixel, or CHANNEL_ZERO. The entries are owned by
// the command call that built the map and released with releaseChannelMap.
struct ChannelMap {
    int32_t *entries;
    size_t length;
};

// What one format letter stands for, the same for every command: r, g, b
// and a the channel of that index in Tk_PhotoImageBlock's offset[] (0 to
// 3), 0 a zero byte (FORMAT_LETTER_ZERO); any other byte is no letter
// (FORMAT_LETTER_NONE). Compared exactly: no case folding.
constexpr int FORMAT_LETTER_ZERO = 4;
constexpr int FORMAT_LETTER_NONE = -1;
inline int formatLetter(char c)
{
    switch (c) {
    case 'r': return 0;
    case 'g': return 1;
    case 'b': return 2;
    case 'a': return 3;
    case '0': return FORMAT_LETTER_ZERO;
    default: return FORMAT_LETTER_NONE;
    }
}

// How buildChannelMap ends: with a map, with a byte of the format that is
// not one of "rgba0", or without the memory for the map.
enum class ChannelMapStatus { OK, BAD_FORMAT, NO_MEMORY };

// Decodes `format` against the channel offsets of `block`. On OK `map` is
// filled in; on failure nothing is left for the caller to release. An empty
// format gives a map of length 0 that holds no memory.
ChannelMapStatus buildChannelMap(const char *format, const Tk_PhotoImageBlock &block,
                                 ChannelMap *map);

// Releases what buildChannelMap obtained. Safe on an empty map.
void releaseChannelMap(ChannelMap *map);

// Writes block.width * block.height * map.length bytes to `out`: pixel after
// pixel, row after row, rows from the top down or, with `reverse`, from the
// bottom up. `out` must hold exactly that many bytes. Cannot fail. Returns
// the variant (see below) it chose: the reference for a block of fewer bytes
// than one vector step, for which every variant would do what it does.
size_t packPixels(const Tk_PhotoImageBlock &block, const ChannelMap &map, bool reverse,
                  unsigned char *out);

// Rows of pixels in size_t geometry, for rows longer than a Tk block's int
// fields hold: `height` rows of `width` pixels of `pixelSize` bytes, row y
// starting at pixelPtr + y * pitch. The channel map's offsets count from a
// pixel's first byte, as a block's do.
struct PixelRows {
    const unsigned char *pixelPtr;
    size_t width;
    size_t height;
    size_t pitch;
    size_t pixelSize;
};

// packPixels for PixelRows: width * height * map.length bytes to `out`.
size_t packPixelRows(const PixelRows &rows, const ChannelMap &map, bool reverse,
                     unsigned char *out);

// The walk comes in variants: variant 0 is the plain reference walk, one
// table read and one byte copy per output byte, that works for any block;
// further variants are faster walks, each for one instruction set. Every
// variant gives exactly the reference's bytes for every input, so tests and
// benchmarks can run each of them. packPixels uses the one that
// packChooseVariant (below) chooses.
//
// packVariantCount() counts the variants this processor runs: they are the
// first ones of the table, which lists them in the order in which each needs
// more of the processor than the one before. packPixelsWith(variant, ...)
// with a variant this processor cannot run uses the reference walk.
size_t packVariantCount();
const char *packVariantName(size_t variant);
void packPixelsWith(size_t variant, const Tk_PhotoImageBlock &block, const ChannelMap &map,
                    bool reverse, unsigned char *out);

// For tests and benchmarks: every variant compiled in, whether or not this
// processor runs it, in table order (the first packVariantCount() of them
// are the ones it runs).
size_t packCompiledVariantCount();
const char *packCompiledVariantName(size_t variant);

// The processor features that the choice looks at, as bits of a set. (No
// variant needs AVX alone; it is there so that the sets of real processors
// can be written down.)
enum PackFeature : unsigned {
    PACK_SSSE3 = 1u << 0,
    PACK_AVX = 1u << 1,
    PACK_AVX2 = 1u << 2,
    PACK_AVX512F = 1u << 3,
    PACK_AVX512BW = 1u << 4,
    PACK_AVX512VBMI = 1u << 5,
    PACK_NEON = 1u << 6,
};

// The features of this processor that its system also supports (the wider
// registers' state saved on task switches), as the compiler's run-time
// library found them when the program started.
unsigned packProcessorFeatures();

// The environment variable that names the variant packPixels is to use.
constexpr const char PACK_VARIANT_VARIABLE[] = "SNAPPHOTO_WALK";

// The variant packPixels uses on a processor with `features`: the one named
// `requested` when that is the name of a compiled variant these features
// run, otherwise the last one of the table they run. `requested` may be
// nullptr. Depends on nothing else.
size_t packChooseVariant(unsigned features, const char *requested);

// The name of the variant packPixels uses now: this processor's features,
// and the variant named by the environment variable SNAPPHOTO_WALK.
const char *packChosenVariantName();

#endif  // SNAPPHOTO_PIXELCONVERSION_H
