// Format decoding: a format string against a block's channel offsets gives
// the ChannelMap that every walk follows.

#include <cstring>

#include "pixelConversion.h"
#include "tclCompat.h"

namespace {

// The channel offset for one format character, or false if the character
// is not one of "rgba0". Compared exactly: no case folding.
bool channelForCharacter(char c, const Tk_PhotoImageBlock &block, int32_t *entry)
{
    switch (c) {
    case 'r': *entry = block.offset[0]; return true;
    case 'g': *entry = block.offset[1]; return true;
    case 'b': *entry = block.offset[2]; return true;
    case 'a': *entry = block.offset[3]; return true;
    case '0': *entry = CHANNEL_ZERO; return true;
    default: return false;
    }
}

}  // namespace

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
        if (!channelForCharacter(format[i], block, &entries[i])) {
            tclCompat::release(entries);
            return ChannelMapStatus::BAD_FORMAT;
        }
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
