// Format decoding: a format string against a block's channel offsets gives
// the ChannelMap that every walk follows.

#include <cstring>

#include "pixelConversion.h"
#include "tclCompat.h"

ChannelMapStatus buildChannelMap(const char *format, const Tk_PhotoImageBlock &block,
                                 ChannelMap *map)
{
    map->entries = nullptr;
    map->length = 0;

    const size_t length = std::strlen(format);
    if (length == 0) {
        return ChannelMapStatus::OK;
    }
    // A map that Tcl's allocator cannot be asked for (more than an unsigned
    // int of bytes on Tcl 8.6) cannot be had either.
    auto *entries = static_cast<int32_t *>(
        tclCompat::attemptAlloc(static_cast<uint64_t>(length) * sizeof(int32_t)));
    if (entries == nullptr) {
        return ChannelMapStatus::NO_MEMORY;
    }
    for (size_t i = 0; i < length; i++) {
        const int letter = formatLetter(format[i]);
        if (letter == FORMAT_LETTER_NONE) {
            tclCompat::release(entries);
            return ChannelMapStatus::BAD_FORMAT;
        }
        entries[i] = letter == FORMAT_LETTER_ZERO ? CHANNEL_ZERO : block.offset[letter];
    }
    map->entries = entries;
    map->length = length;
    return ChannelMapStatus::OK;
}

void releaseChannelMap(ChannelMap *map)
{
    if (map->entries != nullptr) {
        tclCompat::release(map->entries);
    }
    map->entries = nullptr;
    map->length = 0;
}
