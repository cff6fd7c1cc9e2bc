// The walk driver: what every variant shares. It settles the cases that
// need no walk (no output; the stored layout top down, or bottom up in rows
// of a kilobyte or more; a format of zeros), lays the rows out in the order
// they are emitted as runs for a variant's row kernel, and owns the geometry
// (in size_t) and the narrow rows:
//
// - top down, packed rows (pitch = row bytes, as Tk stores them) are one
//   long row;
// - bottom up, packed rows of at most half a variant's vector are walked a
//   window of rows at a time: the window's rows lie side by side in memory,
//   so one vector load holds them and one permutation emits them in
//   reverse order, as if the window were one pixel;
// - a kernel loads and stores whole vectors, past a row's pixels and past
//   its output: into the rows after it in the storage, and into output that
//   later rows overwrite. Only at the ends of the storage and of the output
//   is there nothing to spare: the few pixels there go through scratch
//   memory, a piece at a time, so that every pixel goes through a vector
//   step.
//
// The rows are read in the order they are emitted without fetching ahead:
// bottom up too, the processor's own prefetching does as well as fetching
// the rows ahead into the second-level cache, or better.

#include <cstring>

#include "packInternal.h"

namespace {

// True when the output of a pixel is its stored bytes in stored order, so
// that each emitted row is a plain copy of the row's pixels.
bool isRowCopy(const PixelFormat &format)
{
    if (format.length != format.pixelSize) {
        return false;
    }
    for (size_t i = 0; i < format.length; i++) {
        if (format.entries[i] != static_cast<int32_t>(i)) {
            return false;
        }
    }
    return true;
}

// True when the format is all zeros: the output is zero bytes.
bool isAllZero(const PixelFormat &format)
{
    for (size_t i = 0; i < format.length; i++) {
        if (format.entries[i] >= 0) {
            return false;
        }
    }
    return true;
}

bool channelsInsidePixel(const PixelFormat &format)
{
    for (size_t i = 0; i < format.length; i++) {
        if (format.entries[i] >= 0 && static_cast<size_t>(format.entries[i]) >= format.pixelSize) {
            return false;
        }
    }
    return true;
}

// Plans `format` with the variant or, where its planner declines the
// format, with the first variant before it in the table that takes it (the
// reference takes every format). Returns the variant that planned it.
size_t planWith(size_t variant, const PixelFormat &format, size_t width, WalkPlan *plan)
{
    for (size_t v = variant; v > 0; v--) {
        if (walkVariant(v).plan(format, width, plan)) {
            return v;
        }
    }
    planReference(format, width, plan);
    return 0;
}

// Scratch memory for the pixels at the ends of the storage and of the
// output: room for a piece of at least one pixel and for a kernel's loads
// and stores past it. A plan's pixels are at most 128 bytes and its loads
// reach less than 128 bytes past them; its formats have at most
// MAX_MASK_BYTES letters, and its stores reach at most MAX_MASK_BYTES past
// their output.
constexpr size_t SCRATCH_BYTES = 2 * MAX_MASK_BYTES + 256;

// One call's walk: the plan, the next output byte, and the output's end.
struct Walk {
    const WalkPlan &plan;
    unsigned char *out;
    const unsigned char *outEnd;
};

// Converts `width` pixels from `row`, of which `readable` bytes from its
// start lie in the block's storage: the pixels whose steps stay inside the
// storage and the output where they lie, the others a piece at a time
// through scratch memory, copied there with zeros after them for the
// kernel's loads and converted into scratch memory with room for its
// stores, whence their output is copied.
void emitRow(Walk &walk, const unsigned char *row, size_t width, size_t readable)
{
    const WalkPlan &plan = walk.plan;
    const size_t pixelSize = plan.format.pixelSize;
    const size_t length = plan.format.length;
    const size_t room = static_cast<size_t>(walk.outEnd - walk.out);
    const size_t inPlace =
        std::min({width, readable >= plan.overread ? (readable - plan.overread) / pixelSize : 0,
                  room >= plan.overrun ? (room - plan.overrun) / length : 0});
    if (inPlace != 0) {
        walk.out = plan.kernel(plan, RowRun{row, 0, 1, inPlace}, walk.out);
    }
    if (inPlace == width) {
        return;
    }
    alignas(64) unsigned char source[SCRATCH_BYTES];
    alignas(64) unsigned char output[SCRATCH_BYTES];
    const size_t piece = std::min((SCRATCH_BYTES - plan.overread) / pixelSize,
                                  (SCRATCH_BYTES - plan.overrun) / length);
    for (size_t x = inPlace; x < width;) {
        const size_t count = std::min(piece, width - x);
        std::memcpy(source, row + x * pixelSize, count * pixelSize);
        std::memset(source + count * pixelSize, 0, plan.overread);
        plan.kernel(plan, RowRun{source, 0, 1, count}, output);
        std::memcpy(walk.out, output, count * length);
        walk.out += count * length;
        x += count;
    }
}

// Converts `count` rows of `width` pixels, in the order they are emitted:
// row k at first + k * step, top down for a positive step, bottom up for a
// negative one; the rows are a block's rows in its storage, the bottom one
// its last bytes. The rows whose loads could pass the storage's end (the
// last rows in memory) and those whose stores could pass the output's end
// (the last emitted) go through emitRow; the kernel takes the others in one
// run.
void emitRows(Walk &walk, const unsigned char *first, ptrdiff_t step, size_t count, size_t width)
{
    const WalkPlan &plan = walk.plan;
    const size_t pitch = static_cast<size_t>(step < 0 ? -step : step);
    const size_t rowBytes = width * plan.format.pixelSize;
    const size_t rowOut = width * plan.format.length;
    const bool topDown = step > 0;
    // The bytes from the start of row k to the storage's end.
    const auto readable = [&](size_t k) {
        return (topDown ? count - 1 - k : k) * pitch + rowBytes;
    };
    const size_t ending = std::min(count, (plan.overread + pitch - 1) / pitch);
    const size_t room = static_cast<size_t>(walk.outEnd - walk.out);
    const size_t fitting =
        room >= plan.overrun ? std::min(count, (room - plan.overrun) / rowOut) : 0;
    const size_t begin = topDown ? 0 : ending;
    const size_t end = std::max(begin, std::min(fitting, topDown ? count - ending : count));
    const auto rowAt = [&](size_t k) { return first + static_cast<ptrdiff_t>(k) * step; };
    for (size_t k = 0; k < begin; k++) {
        emitRow(walk, rowAt(k), width, readable(k));
    }
    if (end > begin) {
        walk.out = plan.kernel(plan, RowRun{rowAt(begin), step, end - begin, width}, walk.out);
    }
    for (size_t k = end; k < count; k++) {
        emitRow(walk, rowAt(k), width, readable(k));
    }
}

// Bottom up, packed rows of at most half of the variant's window: windows
// of R = windowBytes / rowBytes rows, each converted as one pixel of R rows'
// bytes whose format emits the rows from its last to its first. The rows
// left over above the last whole window, fewer than R, are the last rows
// of a window in scratch memory. False, with nothing written, when the
// variant does not plan such a window.
bool walkWindows(size_t variant, const PixelRows &rows, const PixelFormat &format,
                 unsigned char *out, const unsigned char *outEnd)
{
    const size_t rowBytes = rows.width * rows.pixelSize;
    const size_t windowBytes = walkVariant(variant).windowBytes;
    if (rowBytes * 2 > windowBytes) {
        return false;
    }
    const size_t rowsPerWindow = windowBytes / rowBytes;
    const size_t windows = rows.height / rowsPerWindow;
    const size_t rowOut = rows.width * format.length;
    const size_t windowLength = rowsPerWindow * rowOut;
    if (windows == 0 || windowLength > MAX_MASK_BYTES) {
        return false;
    }
    int32_t entries[MAX_MASK_BYTES];
    size_t o = 0;
    for (size_t k = 0; k < rowsPerWindow; k++) {
        const size_t rowStart = (rowsPerWindow - 1 - k) * rowBytes;
        for (size_t x = 0; x < rows.width; x++) {
            for (size_t i = 0; i < format.length; i++, o++) {
                const int32_t entry = format.entries[i];
                entries[o] = entry < 0 ? CHANNEL_ZERO
                                       : static_cast<int32_t>(rowStart + x * rows.pixelSize +
                                                              static_cast<size_t>(entry));
            }
        }
    }
    const size_t window = rowsPerWindow * rowBytes;
    WalkPlan plan;
    if (!walkVariant(variant).plan(PixelFormat{entries, windowLength, window}, 1, &plan)) {
        return false;
    }
    Walk walk{plan, out, outEnd};
    const unsigned char *last = rows.pixelPtr + (rows.height - rowsPerWindow) * rowBytes;
    emitRows(walk, last, -static_cast<ptrdiff_t>(window), windows, 1);
    const size_t leftover = rows.height - windows * rowsPerWindow;
    if (leftover != 0) {
        alignas(64) unsigned char source[SCRATCH_BYTES] = {};
        alignas(64) unsigned char output[SCRATCH_BYTES];
        std::memcpy(source + (rowsPerWindow - leftover) * rowBytes, rows.pixelPtr,
                    leftover * rowBytes);
        plan.kernel(plan, RowRun{source, 0, 1, 1}, output);
        std::memcpy(walk.out, output, leftover * rowOut);
    }
    return true;
}

// Rows of Tk's own layout that are at least this long are copied a row at
// a time with memcpy bottom up as well as top down; shorter ones go through
// the windows of rows, where a call per row would cost more than the row.
constexpr size_t ROW_COPY_BYTES = 1024;

}  // namespace

void walkPixelRows(size_t variant, const PixelRows &rows, const ChannelMap &map, bool reverse,
                   unsigned char *out)
{
    const PixelFormat format{map.entries, map.length, rows.pixelSize};
    if (variant == 0) {
        packRowsReference(rows, map, reverse, out);
        return;
    }
    if (rows.width == 0 || rows.height == 0 || map.length == 0) {
        return;
    }
    const size_t rowBytes = rows.width * rows.pixelSize;
    const size_t height = rows.height;
    // One row has no pitch to speak of; packed rows are one long row.
    const size_t pitch = height == 1 ? rowBytes : rows.pitch;
    const bool packed = pitch == rowBytes;
    unsigned char *const outEnd = out + rows.width * height * map.length;
    if (isAllZero(format)) {
        std::memset(out, 0, static_cast<size_t>(outEnd - out));
        return;
    }
    if (isRowCopy(format) && (!reverse || rowBytes >= ROW_COPY_BYTES)) {
        if (packed && !reverse) {
            std::memcpy(out, rows.pixelPtr, rowBytes * height);
            return;
        }
        for (size_t k = 0; k < height; k++, out += rowBytes) {
            std::memcpy(out, rows.pixelPtr + (reverse ? height - 1 - k : k) * pitch, rowBytes);
        }
        return;
    }
    // Blocks that no vector step fits, rows that overlap, and channels that
    // lie past the pixel (in the next pixel or past the row) are the
    // reference's.
    if (fewerBytesThanAStep(rows) || pitch < rowBytes || rows.pixelSize == 0 ||
        !channelsInsidePixel(format)) {
        packRowsReference(rows, map, reverse, out);
        return;
    }
    if (!reverse && packed) {
        WalkPlan plan;
        planWith(variant, format, rows.width * height, &plan);
        Walk walk{plan, out, outEnd};
        emitRow(walk, rows.pixelPtr, rows.width * height, rowBytes * height);
        return;
    }
    WalkPlan plan;
    const size_t planned = planWith(variant, format, rows.width, &plan);
    if (reverse && packed && walkWindows(planned, rows, format, out, outEnd)) {
        return;
    }
    Walk walk{plan, out, outEnd};
    const auto step = static_cast<ptrdiff_t>(pitch);
    if (reverse) {
        emitRows(walk, rows.pixelPtr + (height - 1) * pitch, -step, height, rows.width);
    } else {
        emitRows(walk, rows.pixelPtr, step, height, rows.width);
    }
}
