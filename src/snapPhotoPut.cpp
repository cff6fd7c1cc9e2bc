// The snapPhoto::put command: the caller's bytes, in any of the layouts that
// the snapPhoto command writes, become the whole contents of a Tk photo.
//
//     snapPhoto::put ?-format format? ?-reverse? imageName width height data
//
// Every check that can fail without the photo's memory is made before the
// photo is touched. Then the photo is given its new size and its contents
// are replaced (Tk_PhotoPutBlock with TK_PHOTO_COMPOSITE_SET). Tk reads the
// caller's bytes directly where it copies them fastest itself: its own
// layout, which it moves with one memmove, and red, green and blue without
// alpha, which its per-pixel loop makes opaque without looking for
// transparent pixels (bottom-up rows by a negative pitch). Every other
// layout is converted by the pixel walk into Tk's layout a strip at a time,
// each strip put while it is still in the processor's cache.
//
// Unlike snapPhoto, a failure puts its message in the result, as Tcl
// commands usually do, and sets errorCode.

#include "snapPhotoPut.h"

#include <climits>
#include <cstdint>
#include <cstring>

#include <tcl.h>
#include <tk.h>

#include "alphaScanSentinels.h"
#include "frontEnd.h"
#include "pixelConversion.h"
#include "tclCompat.h"

namespace {

const char PUT_USAGE[] = "?-format format? ?-reverse? imageName width height data";

// The caller's pixel layout: N bytes a pixel, and where red, green, blue and
// alpha lie within a pixel (-1 for a channel the format leaves out).
struct PutLayout {
    Tcl_Size pixelSize;
    Tcl_Size channel[4];
};

// The layout that `format` (nullptr for the default, rgb) describes, each
// of r, g, b and a at most once. Returns nullptr or the failure.
const Failure *decodeLayout(Tcl_Obj *format, PutLayout *layout)
{
    Tcl_Size length = 0;
    const char *letters = format == nullptr ? "rgb" : Tcl_GetStringFromObj(format, &length);
    if (format == nullptr) {
        length = 3;
    }
    layout->pixelSize = length;
    for (Tcl_Size &position : layout->channel) {
        position = -1;
    }
    for (Tcl_Size i = 0; i < length; i++) {
        const int channel = formatLetter(letters[i]);
        if (channel == FORMAT_LETTER_NONE) {
            return &MSG_BAD_FORMAT;
        }
        if (channel == FORMAT_LETTER_ZERO) {
            continue;
        }
        if (layout->channel[channel] >= 0) {
            return &MSG_REPEATED_CHANNEL;
        }
        layout->channel[channel] = i;
    }
    return nullptr;
}

#if TCL_MAJOR_VERSION < 9
// True when every character of Tcl's UTF-8 string is at most \xFF. Such
// characters take one byte, or two with a lead byte of 0xC0 to 0xC3, so
// only a byte from 0xC4 up needs decoding. Eight bytes at a time are
// checked for one: a byte x is at least 0xC4 when its top bit is set and
// (x & 0x7F) + 0x3C, which cannot carry into the next byte, has its top
// bit set too.
bool charactersAreBytes(const char *string, Tcl_Size length)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(string);
    constexpr uint64_t LOW7 = 0x7F7F7F7F7F7F7F7FULL;
    constexpr uint64_t ADD = 0x3C3C3C3C3C3C3C3CULL;
    constexpr uint64_t TOP = 0x8080808080808080ULL;
    Tcl_Size i = 0;
    while (i < length) {
        if (length - i >= 8) {
            uint64_t word;
            std::memcpy(&word, bytes + i, sizeof word);
            if ((word & ((word & LOW7) + ADD) & TOP) == 0) {
                i += 8;
                continue;
            }
        }
        if (bytes[i] < 0xC4) {
            i++;
            continue;
        }
        Tcl_UniChar character = 0;
        i += Tcl_UtfToUniChar(string + i, &character);
        if (character > 0xFF) {
            return false;
        }
    }
    return true;
}
#endif

// The bytes of `data`, or nullptr when it holds a character above \xFF.
// Tcl 8.6 would truncate such characters to their low byte silently, and
// a value's type does not tell: after `binary scan`, the string €€ has a
// byte-array form holding AC AC. So where the value has a string, the
// string decides. A pure byte array has none, and gets none made.
const unsigned char *bytesOf(Tcl_Obj *data, Tcl_Size *length)
{
#if TCL_MAJOR_VERSION >= 9
    return Tcl_GetBytesFromObj(nullptr, data, length);
#else
    const bool pureByteArray = data->typePtr != nullptr && data->bytes == nullptr &&
                               std::strcmp(data->typePtr->name, "bytearray") == 0;
    if (!pureByteArray) {
        Tcl_Size stringLength = 0;
        const char *string = Tcl_GetStringFromObj(data, &stringLength);
        if (!charactersAreBytes(string, stringLength)) {
            return nullptr;
        }
    }
    return Tcl_GetByteArrayFromObj(data, length);
#endif
}

// Holds a reference to a value for the length of the call.
class Hold {
public:
    explicit Hold(Tcl_Obj *value) : value_(value) { Tcl_IncrRefCount(value_); }
    ~Hold() { Tcl_DecrRefCount(value_); }
    Hold(const Hold &) = delete;
    Hold &operator=(const Hold &) = delete;

private:
    Tcl_Obj *value_;
};

// Scratch memory of the call, released when the call ends.
class Scratch {
public:
    Scratch() = default;
    ~Scratch()
    {
        if (bytes_ != nullptr) {
            tclCompat::release(bytes_);
        }
    }
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;
    bool allocate(uint64_t size)
    {
        bytes_ = static_cast<unsigned char *>(tclCompat::attemptAlloc(size));
        return bytes_ != nullptr;
    }
    unsigned char *bytes() const { return bytes_; }

private:
    unsigned char *bytes_ = nullptr;
};

// A validated call: the photo and its name, its new size, the layout and
// the data.
struct PutRequest {
    Tcl_Obj *name;
    Tk_PhotoHandle photo;
    int width;
    int height;
    bool reverse;
    PutLayout layout;
    Tcl_Obj *data;
};

// How the caller's bytes reach the photo.
enum class WayIn {
    // No channel at all: one opaque black row, which Tk repeats down the
    // photo.
    BLACK,
    // Tk reads the caller's bytes as they are: Tk's own layout (r g b a, top
    // row first), which it copies with one memmove, or red, green and blue
    // without alpha, in any order and either row order, which its per-pixel
    // loop makes opaque without looking for transparent pixels.
    DIRECT,
    // Everything else: converted by the pixel walk into Tk's layout, a strip
    // of rows at a time.
    CONVERTED,
};

WayIn wayInFor(const PutRequest &request)
{
    const Tcl_Size *channel = request.layout.channel;
    if (channel[0] < 0 && channel[1] < 0 && channel[2] < 0 && channel[3] < 0) {
        return WayIn::BLACK;
    }
    const bool storedLayout = !request.reverse && request.layout.pixelSize == 4 &&
                              channel[0] == 0 && channel[1] == 1 && channel[2] == 2 &&
                              channel[3] == 3;
    const bool opaqueColour =
        channel[0] >= 0 && channel[1] >= 0 && channel[2] >= 0 && channel[3] < 0 &&
        request.layout.pixelSize <= static_cast<Tcl_Size>(INT_MAX / request.width);
    return storedLayout || opaqueColour ? WayIn::DIRECT : WayIn::CONVERTED;
}

// Describes the caller's bytes to Tk as they are, all rows in one block. A
// missing alpha gets an offset outside the pixel, which Tk reads as opaque;
// -reverse becomes a negative pitch.
Tk_PhotoImageBlock callerBlock(const PutRequest &request, const unsigned char *bytes)
{
    const auto rowBytes =
        static_cast<size_t>(request.width) * static_cast<size_t>(request.layout.pixelSize);
    Tk_PhotoImageBlock block;
    // Tk only reads through the block.
    block.pixelPtr = const_cast<unsigned char *>(bytes);
    block.width = request.width;
    block.height = request.height;
    block.pitch = static_cast<int>(rowBytes);
    block.pixelSize = static_cast<int>(request.layout.pixelSize);
    for (int i = 0; i < 4; i++) {
        block.offset[i] = static_cast<int>(request.layout.channel[i]);
    }
    if (request.reverse) {
        block.pixelPtr += rowBytes * static_cast<size_t>(request.height - 1);
        block.pitch = -block.pitch;
    }
    return block;
}

// A block of Tk's own layout, 4 bytes a pixel in r g b a order, packed rows.
Tk_PhotoImageBlock storedLayoutBlock(unsigned char *pixels, int width, int height)
{
    Tk_PhotoImageBlock block;
    block.pixelPtr = pixels;
    block.width = width;
    block.height = height;
    block.pitch = width * 4;
    block.pixelSize = 4;
    for (int i = 0; i < 4; i++) {
        block.offset[i] = i;
    }
    return block;
}

// Sets the alpha byte of `count` pixels of Tk's layout to 255, two pixels
// (eight bytes) at a time.
void makeOpaque(unsigned char *pixels, size_t count)
{
    const unsigned char opaquePair[8] = {0, 0, 0, 255, 0, 0, 0, 255};
    uint64_t mask;
    std::memcpy(&mask, opaquePair, sizeof mask);
    size_t i = 0;
    for (; i + 2 <= count; i += 2) {
        uint64_t pair;
        std::memcpy(&pair, pixels + i * 4, sizeof pair);
        pair |= mask;
        std::memcpy(pixels + i * 4, &pair, sizeof pair);
    }
    if (i < count) {
        pixels[i * 4 + 3] = 255;
    }
}

// Converts the caller's pixels of the photo's rows `firstRow` to
// `firstRow + rows - 1` into `out`, in Tk's layout, and returns the block
// that hands them to Tk: the pixel walk gathers r g b a from each pixel,
// with 0 for a channel the format leaves out, and a missing alpha is then
// made 255. With -reverse the photo's rows are the caller's from the bottom
// up, so these rows are a run of the caller's rows, read backwards. The run
// is converted as it lies in memory, top row first, where the processor's
// prefetching follows it, and the block's negative pitch turns it over:
// Tk copies each row of its own layout with one memcpy in either order.
Tk_PhotoImageBlock convertRows(const PutRequest &request, const unsigned char *bytes, int firstRow,
                               int rows, unsigned char *out)
{
    int32_t entries[4];
    for (int i = 0; i < 4; i++) {
        entries[i] = request.layout.channel[i] >= 0
                         ? static_cast<int32_t>(request.layout.channel[i])
                         : CHANNEL_ZERO;
    }
    const ChannelMap map{entries, 4};
    const auto width = static_cast<size_t>(request.width);
    const auto pixelSize = static_cast<size_t>(request.layout.pixelSize);
    const size_t rowBytes = width * pixelSize;
    const auto firstSourceRow =
        static_cast<size_t>(request.reverse ? request.height - firstRow - rows : firstRow);
    const PixelRows source{bytes + firstSourceRow * rowBytes, width, static_cast<size_t>(rows),
                           rowBytes, pixelSize};
    packPixelRows(source, map, false, out);
    if (request.layout.channel[3] < 0) {
        makeOpaque(out, width * static_cast<size_t>(rows));
    }
    Tk_PhotoImageBlock block = storedLayoutBlock(out, request.width, rows);
    if (request.reverse) {
        block.pixelPtr += width * 4 * static_cast<size_t>(rows - 1);
        block.pitch = -block.pitch;
    }
    return block;
}

// Rows of a strip: the photo is filled a strip at a time, each converted
// into scratch memory and handed to Tk while it is still in the processor's
// cache, where Tk copies it and then reads its alpha for the photo's
// visible region. Strips much smaller than this make Tk's work per call
// count; much larger ones leave the cache.
constexpr size_t STRIP_BYTES = size_t{256} * 1024;

int stripRowsFor(int width, int height)
{
    if (height < 2) {
        return height;
    }
    const size_t rows = STRIP_BYTES / (static_cast<size_t>(width) * 4);
    if (rows >= static_cast<size_t>(height)) {
        return height;
    }
    return rows < 2 ? 2 : static_cast<int>(rows);
}

// The words before the last four: -format and -reverse, matched exactly,
// either repeated, the last -format winning. Sets *format (nullptr for the
// default) and *reverse; returns nullptr or the leftmost word's failure.
const Failure *parseOptions(int objc, Tcl_Obj *const objv[], Tcl_Obj **format, bool *reverse)
{
    const int firstPositional = objc - 4;
    *format = nullptr;
    *reverse = false;
    for (int i = 1; i < firstPositional; i++) {
        const char *word = Tcl_GetString(objv[i]);
        if (std::strcmp(word, "-format") == 0) {
            if (i + 1 >= firstPositional) {
                return &MSG_FORMAT_NEEDS_VALUE;
            }
            *format = objv[++i];
        } else if (std::strcmp(word, "-reverse") == 0) {
            *reverse = true;
        } else {
            return &MSG_UNKNOWN_OPTION;
        }
    }
    return nullptr;
}

// Whether `data` is bytes, width x height x pixelSize of them, the product
// computed without overflow. Returns nullptr or the failure.
const Failure *checkData(Tcl_Obj *data, Tcl_WideInt width, Tcl_WideInt height, Tcl_Size pixelSize)
{
    Tcl_Size length = 0;
    if (bytesOf(data, &length) == nullptr) {
        return &MSG_NOT_BYTES;
    }
    uint64_t pixels = 0;
    uint64_t expected = 0;
    if (__builtin_mul_overflow(static_cast<uint64_t>(width), static_cast<uint64_t>(height),
                               &pixels) ||
        __builtin_mul_overflow(pixels, static_cast<uint64_t>(pixelSize), &expected) ||
        expected != static_cast<uint64_t>(length)) {
        return &MSG_LENGTH_MISMATCH;
    }
    return nullptr;
}

// Parses and checks the words, from left to right. Returns TCL_OK with
// `request` filled in but for its size, which is left in `width` and
// `height`, or reports the failure. The photo is not touched.
int checkRequest(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], PutRequest *request,
                 Tcl_WideInt *width, Tcl_WideInt *height)
{
    const int firstPositional = objc - 4;
    request->name = objv[firstPositional];
    request->data = objv[firstPositional + 3];
    Tcl_Obj *format = nullptr;
    const Failure *failure = parseOptions(objc, objv, &format, &request->reverse);
    if (failure == nullptr) {
        failure = findPhoto(interp, request->name, &request->photo);
    }
    if (failure == nullptr) {
        failure = decodeLayout(format, &request->layout);
    }
    if (failure != nullptr) {
        return failWithMessage(interp, *failure);
    }
    // 64-bit reads, so that 4294967295 is not taken for -1.
    if (Tcl_GetWideIntFromObj(interp, objv[firstPositional + 1], width) != TCL_OK ||
        Tcl_GetWideIntFromObj(interp, objv[firstPositional + 2], height) != TCL_OK) {
        return TCL_ERROR;
    }
    failure = *width < 0 || *height < 0
                  ? &MSG_NEGATIVE_SIZE
                  : checkData(request->data, *width, *height, request->layout.pixelSize);
    return failure == nullptr ? TCL_OK : failWithMessage(interp, *failure);
}

// Whether Tk can hold a photo of this size: its row of 4-byte pixels must
// fit in an int, and so must its height.
bool fitsTk(Tcl_WideInt width, Tcl_WideInt height)
{
    return width <= INT_MAX / 4 && height <= INT_MAX;
}

// The scratch memory of the way in: one opaque black row for BLACK, one
// strip of Tk's layout for CONVERTED, none for DIRECT. False when the memory
// is refused.
bool prepareScratch(const PutRequest &request, WayIn wayIn, int stripRows, Scratch *scratch)
{
    const auto width = static_cast<uint64_t>(request.width);
    switch (wayIn) {
    case WayIn::BLACK:
        if (!scratch->allocate(width * 4)) {
            return false;
        }
        std::memset(scratch->bytes(), 0, static_cast<size_t>(width) * 4);
        makeOpaque(scratch->bytes(), static_cast<size_t>(width));
        return true;
    case WayIn::CONVERTED:
        return request.layout.pixelSize <= INT_MAX &&
               scratch->allocate(width * static_cast<uint64_t>(stripRows) * 4);
    case WayIn::DIRECT: break;
    }
    return true;
}

// Gives the photo its new size, also as its declared -width and -height.
// Returns TCL_OK, or reports the refusal.
int resizePhoto(Tcl_Interp *interp, const PutRequest &request, AlphaScanSentinels *sentinels)
{
    sentinels->beforeResize(request.photo);
    const bool resized =
        Tk_PhotoSetSize(interp, request.photo, request.width, request.height) == TCL_OK;
    sentinels->afterResize(resized);
    return resized ? TCL_OK : failWithMessage(interp, MSG_NO_MEMORY);
}

// The block that hands the photo's rows `y` to `y + rows - 1` to Tk, the
// data's bytes fetched afresh. Returns nullptr, or the failure.
const Failure *stripBlock(const PutRequest &request, WayIn wayIn, int y, int rows,
                          const Scratch &scratch, Tk_PhotoImageBlock *block)
{
    if (wayIn == WayIn::BLACK) {
        *block = storedLayoutBlock(scratch.bytes(), request.width, 1);
        return nullptr;
    }
    Tcl_Size length = 0;
    const unsigned char *bytes = Tcl_GetByteArrayFromObj(request.data, &length);
    if (bytes == nullptr) {
        return &MSG_NOT_BYTES;
    }
    // Read by Tk in place, the bytes go in as one strip.
    *block = wayIn == WayIn::DIRECT ? callerBlock(request, bytes)
                                    : convertRows(request, bytes, y, rows, scratch.bytes());
    return nullptr;
}

// Puts the data into the resized photo, a strip of `stripRows` rows at a
// time; the first strip takes the rows that do not fill a whole one, so
// that the last, whose put makes Tk's full scan for partial alpha, has at
// least two rows. Returns TCL_OK, or reports the failure.
int putStrips(Tcl_Interp *interp, PutRequest *request, WayIn wayIn, int stripRows,
              const Scratch &scratch, AlphaScanSentinels *sentinels)
{
    const int strips = (request->height - 1) / stripRows + 1;
    int rows = request->height - (strips - 1) * stripRows;
    for (int y = 0; y < request->height; y += rows, rows = stripRows) {
        Tk_PhotoImageBlock block;
        const Failure *failure = findPhoto(interp, request->name, &request->photo);
        if (failure == nullptr) {
            failure = stripBlock(*request, wayIn, y, rows, scratch, &block);
        }
        if (failure != nullptr) {
            return failWithMessage(interp, *failure);
        }
        sentinels->beforeStrip(request->photo, y, rows);
        if (Tk_PhotoPutBlock(interp, request->photo, &block, 0, y, request->width, rows,
                             TK_PHOTO_COMPOSITE_SET) != TCL_OK) {
            Tk_PhotoBlank(request->photo);
            return failWithMessage(interp, MSG_NO_MEMORY);
        }
        sentinels->afterStrip(request->photo, y, rows);
    }
    return TCL_OK;
}

}  // namespace

int snapPhotoPutCmd(void * /*clientData*/, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc < 5) {
        Tcl_WrongNumArgs(interp, 1, objv, PUT_USAGE);
        return TCL_ERROR;
    }
    PutRequest request;
    Tcl_WideInt width = 0;
    Tcl_WideInt height = 0;
    if (checkRequest(interp, objc, objv, &request, &width, &height) != TCL_OK) {
        return TCL_ERROR;
    }
    if (width == 0 || height == 0) {
        // Tk_PhotoSetSize reads 0 as "keep this dimension", so a photo
        // cannot be made empty; it is blanked and keeps its size.
        Tk_PhotoBlank(request.photo);
        return TCL_OK;
    }
    if (!fitsTk(width, height)) {
        return failWithMessage(interp, MSG_NO_MEMORY);
    }
    request.width = static_cast<int>(width);
    request.height = static_cast<int>(height);

    // Tk calls the photo's users back while it resizes the photo and after
    // each put (widgets showing it recompute their geometry), and such code
    // may run scripts. The name and the data stay referenced here, the photo
    // is looked up again after each call into Tk, and the data's bytes are
    // fetched again: a script can change a value's internal form, freeing
    // the bytes seen before, though never its value.
    const Hold holdName(request.name);
    const Hold holdData(request.data);

    // Scratch memory is obtained before the photo is touched, so that a
    // refusal leaves the photo as it was.
    const WayIn wayIn = wayInFor(request);
    const int stripRows =
        wayIn == WayIn::CONVERTED ? stripRowsFor(request.width, request.height) : request.height;
    Scratch scratch;
    if (!prepareScratch(request, wayIn, stripRows, &scratch)) {
        return failWithMessage(interp, MSG_NO_MEMORY);
    }
    // The blocks of every way in but Tk's reading of red, green and blue
    // have alpha.
    AlphaScanSentinels sentinels(wayIn != WayIn::DIRECT || request.layout.channel[3] >= 0,
                                 request.width, request.height);
    if (resizePhoto(interp, request, &sentinels) != TCL_OK) {
        return TCL_ERROR;
    }
    return putStrips(interp, &request, wayIn, stripRows, scratch, &sentinels);
}
