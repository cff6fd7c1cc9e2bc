// The reference walk: one table read and one byte copy per output byte. It
// handles any rows and any map, and is the oracle that the tests hold the
// other walks to. Its row kernel is what the driver falls back to where no
// vector plan takes a format.

#include "packInternal.h"

void packRowsReference(const PixelRows &rows, const ChannelMap &map, bool reverse,
                       unsigned char *out)
{
    if (rows.width == 0 || rows.height == 0 || map.length == 0) {
        return;
    }
    for (size_t y = 0; y < rows.height; y++) {
        // Rows are addressed by index, never by stepping a pointer, so no
        // address before the first row or past the last one is formed.
        const size_t rowIndex = reverse ? rows.height - 1 - y : y;
        const unsigned char *pixel = rows.pixelPtr + rowIndex * rows.pitch;
        for (size_t x = 0; x < rows.width; x++, pixel += rows.pixelSize) {
            for (size_t i = 0; i < map.length; i++) {
                const int32_t entry = map.entries[i];
                *out++ = entry < 0 ? 0 : pixel[entry];
            }
        }
    }
}

namespace {

unsigned char *referenceRows(const WalkPlan &plan, RowRun run, unsigned char *out)
{
    const PixelFormat &format = plan.format;
    for (size_t r = 0; r < run.rows; r++) {
        const unsigned char *row = rowOf(run, r);
        for (size_t x = 0; x < run.width; x++) {
            const unsigned char *pixel = row + x * format.pixelSize;
            for (size_t i = 0; i < format.length; i++) {
                const int32_t entry = format.entries[i];
                *out++ = entry < 0 ? 0 : pixel[entry];
            }
        }
    }
    return out;
}

}  // namespace

bool planReference(const PixelFormat &format, size_t /*width*/, WalkPlan *plan)
{
    plan->format = format;
    plan->kernel = referenceRows;
    plan->overread = 0;
    plan->overrun = 0;
    return true;
}
