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
// bottom up. `out` must hold exactly that many bytes. Cannot fail.
void packPixels(const Tk_PhotoImageBlock &block, const ChannelMap &map, bool reverse,
                unsigned char *out);

// The walk comes in variants: variant 0 is the plain reference walk, one
// table read and one byte copy per output byte, that works for any block;
// further variants are faster walks, each for one instruction set. Every
// variant gives exactly the reference's bytes for every input (a variant
// that does not handle some geometry or format falls back to the
// reference), so tests and benchmarks can run each of them. packPixels uses
// the best one this processor runs.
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
// are the ones it runs), and the name of the variant packPixels uses.
size_t packCompiledVariantCount();
const char *packCompiledVariantName(size_t variant);
const char *packChosenVariantName();

#endif  // SNAPPHOTO_PIXELCONVERSION_H
