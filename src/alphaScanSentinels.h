// Sentinels that cut short Tk's scans for partly transparent pixels while
// snapPhoto::put fills a photo strip by strip.
//
// Tk keeps a flag that tells whether any pixel of a photo is partly
// transparent; its display then blends the photo with what lies beneath
// instead of copying it through a mask. Tk sets the flag by scanning the
// photo's alpha from the first pixel up to the first partly transparent
// one: at the end of Tk_PhotoSetSize, and after every put of a block with
// alpha (and of any block while the flag is set). Filled strip by strip, a
// photo without such pixels would be scanned whole after every strip.
//
// A sentinel is a partly transparent alpha of 1, written (as Tk allows)
// into a pixel that a later put replaces, where it ends the scan: into the
// photo's first pixel during the resize and during every put but the first
// and the last, and into the first pixel of the second strip during the
// first put. The last put finds every pixel as given and makes the one full
// scan, which leaves the flag right. A put whose blocks have no alpha gets
// none: it would find the flag set and scan anyway. Nor does a photo one row
// high: Tk's put scans a single row itself and would leave the flag as the
// sentinel set it.
//
// SNAPPHOTO_PUT_SENTINELS=0 in the environment, read at every put, turns
// them off: a diagnostic, since the pixels and the flag come out the same
// either way and only Tk's scans take longer.

#ifndef SNAPPHOTO_ALPHASCANSENTINELS_H
#define SNAPPHOTO_ALPHASCANSENTINELS_H

#include <tk.h>

class AlphaScanSentinels {
public:
    // For a put that makes the photo `width` x `height` pixels, in blocks
    // that have alpha (`blocksHaveAlpha`) or not.
    AlphaScanSentinels(bool blocksHaveAlpha, int width, int height);

    // Around Tk_PhotoSetSize: a sentinel in the first pixel of the photo's
    // storage before it, and that pixel as it was after a failed resize. A
    // resize that succeeds gives the photo new storage, which the puts
    // replace whole.
    void beforeResize(Tk_PhotoHandle photo);
    void afterResize(bool succeeded);

    // Around the put of the photo's rows `y` to `y + rows - 1`, each strip's
    // in turn, `photo` as just looked up.
    void beforeStrip(Tk_PhotoHandle photo, int y, int rows);
    void afterStrip(Tk_PhotoHandle photo, int y, int rows);

private:
    unsigned char *alphaOfRow(Tk_PhotoHandle photo, int row) const;

    bool active_;
    int width_;
    int height_;
    // The alpha byte that holds a sentinel in the photo's first pixel, and
    // the value that the sentinel took the place of.
    unsigned char *firstAlpha_ = nullptr;
    unsigned char savedAlpha_ = 0;
};

#endif  // SNAPPHOTO_ALPHASCANSENTINELS_H
