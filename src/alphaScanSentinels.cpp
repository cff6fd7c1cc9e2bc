// The sentinels of snapPhoto::put's strips (see alphaScanSentinels.h).

#include "alphaScanSentinels.h"

#include <cstdlib>
#include <cstring>

namespace {

// A partly transparent alpha, where Tk's scan stops.
constexpr unsigned char SENTINEL = 1;

bool turnedOff()
{
    const char *setting = std::getenv("SNAPPHOTO_PUT_SENTINELS");
    return setting != nullptr && std::strcmp(setting, "0") == 0;
}

}  // namespace

AlphaScanSentinels::AlphaScanSentinels(bool blocksHaveAlpha, int width, int height)
    : active_(blocksHaveAlpha && height > 1 && !turnedOff()), width_(width), height_(height)
{
}

void AlphaScanSentinels::beforeResize(Tk_PhotoHandle photo)
{
    if (!active_) {
        return;
    }
    Tk_PhotoImageBlock current;
    Tk_PhotoGetImage(photo, &current);
    if (current.pixelPtr != nullptr && current.width > 0 && current.height > 0) {
        firstAlpha_ = current.pixelPtr + current.offset[3];
        savedAlpha_ = *firstAlpha_;
        *firstAlpha_ = SENTINEL;
    }
}

void AlphaScanSentinels::afterResize(bool succeeded)
{
    if (!succeeded && firstAlpha_ != nullptr) {
        *firstAlpha_ = savedAlpha_;
    }
    firstAlpha_ = nullptr;
}

void AlphaScanSentinels::beforeStrip(Tk_PhotoHandle photo, int y, int rows)
{
    const bool first = y == 0;
    const bool last = y + rows == height_;
    if (active_ && first && !last) {
        unsigned char *nextStripAlpha = alphaOfRow(photo, rows);
        if (nextStripAlpha != nullptr) {
            *nextStripAlpha = SENTINEL;
        }
    }
    // Before the last put, the first pixel as given: that put's scan is the
    // full one. (A script may have replaced the photo's storage meanwhile.)
    if (last && firstAlpha_ != nullptr && alphaOfRow(photo, 0) == firstAlpha_) {
        *firstAlpha_ = savedAlpha_;
    }
}

void AlphaScanSentinels::afterStrip(Tk_PhotoHandle photo, int y, int rows)
{
    const bool first = y == 0;
    const bool last = y + rows == height_;
    if (active_ && first && !last) {
        firstAlpha_ = alphaOfRow(photo, 0);
        if (firstAlpha_ != nullptr) {
            savedAlpha_ = *firstAlpha_;
            *firstAlpha_ = SENTINEL;
        }
    }
}

// The alpha byte of the first pixel of `row`, while the photo is still of
// the put's size; nullptr otherwise.
unsigned char *AlphaScanSentinels::alphaOfRow(Tk_PhotoHandle photo, int row) const
{
    Tk_PhotoImageBlock current;
    Tk_PhotoGetImage(photo, &current);
    if (current.pixelPtr == nullptr || current.width != width_ || current.height != height_ ||
        row < 0 || row >= height_) {
        return nullptr;
    }
    return current.pixelPtr + static_cast<size_t>(row) * static_cast<size_t>(current.pitch) +
           current.offset[3];
}
