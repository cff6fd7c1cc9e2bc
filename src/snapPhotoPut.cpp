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

#include "pixelConversion.h"
#include "tclCompat.h"

namespace {

const char PUT_USAGE[] = "?-format format? ?-reverse? imageName width height data";

// A failure: its message and the words of its errorCode after SNAPPHOTO.
struct PutFailure {
    const char *message;
    const char *code;
    const char *detail;  // nullptr for a one-word code
};

const PutFailure FAIL_NO_FORMAT_VALUE = {"-format option needs a format string.", "ARGS",
                                         "NOVALUE"};
const PutFailure FAIL_UNKNOWN_OPTION = {"unknown option encountered.", "ARGS", "OPTION"};
const PutFailure FAIL_NO_TK = {"Tk is not loaded in this interpreter.", "TK", nullptr};
const PutFailure FAIL_NO_SUCH_PHOTO = {"the image name does not exist.", "IMAGE", nullptr};
const PutFailure FAIL_BAD_LETTER = {"invalid format character encountered.", "FORMAT", nullptr};
const PutFailure FAIL_REPEATED_CHANNEL = {"format names a channel more than once.", "FORMAT",
                                          nullptr};
const PutFailure FAIL_NEGATIVE_SIZE = {"width and height must not be negative.", "SIZE",
                                       nullptr};
const PutFailure FAIL_LENGTH = {"data length does not match width, height and format.", "SIZE",
                                nullptr};
const PutFailure FAIL_NOT_BYTES = {"data is not a byte array.", "DATA", nullptr};
const PutFailure FAIL_NO_MEMORY = {"internal memory full.", "MEMORY", nullptr};

int fail(Tcl_Interp *interp, const PutFailure &failure)
{
    Tcl_SetObjResult(interp, Tcl_NewStringObj(failure.message, -1));
    Tcl_SetErrorCode(interp, "SNAPPHOTO", failure.code, failure.detail,
                     static_cast<char *>(nullptr));
    return TCL_ERROR;
}

// The caller's pixel layout: N bytes a pixel, and where red, green, blue and
// alpha lie within a pixel (-1 for a channel the format leaves out).
struct PutLayout {
    Tcl_Size pixelSize;
    Tcl_Size channel[4];
};

const PutFailure *decodeLayout(Tcl_Obj *format, PutLayout *layout)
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
        int channel;
        switch (letters[i]) {
        case 'r': channel = 0; break;
        case 'g': channel = 1; break;
        case 'b': channel = 2; break;
        case 'a': channel = 3; break;
        case '0': continue;
        default: return &FAIL_BAD_LETTER;
        }
        if (layout->channel[channel] >= 0) {
            return &FAIL_REPEATED_CHANNEL;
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

// A validated call: the photo, its new size, the layout and the data.
struct PutRequest {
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
    const bool opaqueColour = channel[0] >= 0 && channel[1] >= 0 && channel[2] >= 0 &&
                              channel[3] < 0 &&
                              request.layout.pixelSize <=
                                  static_cast<Tcl_Size>(INT_MAX / request.width);
    return storedLayout || opaqueColour ? WayIn::DIRECT : WayIn::CONVERTED;
}

// Describes the caller's bytes to Tk as they are, all rows in one block. A
// missing alpha gets an offset outside the pixel, which Tk reads as opaque;
// -reverse becomes a negative pitch.
Tk_PhotoImageBlock callerBlock(const PutRequest &request, const unsigned char *bytes)
{
    const auto rowBytes = static_cast<size_t>(request.width) *
                          static_cast<size_t>(request.layout.pixelSize);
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
Tk_PhotoImageBlock convertRows(const PutRequest &request, const unsigned char *bytes,
                               int firstRow, int rows, unsigned char *out)
{
    int32_t entries[4];
    for (int i = 0; i < 4; i++) {
        entries[i] = request.layout.channel[i] >= 0 ? static_cast<int32_t>(request.layout.channel[i])
                                                    : CHANNEL_ZERO;
    }
    const ChannelMap map{entries, 4};
    const auto width = static_cast<size_t>(request.width);
    const auto pixelSize = static_cast<size_t>(request.layout.pixelSize);
    const size_t rowBytes = width * pixelSize;
    const auto firstSourceRow = static_cast<size_t>(
        request.reverse ? request.height - firstRow - rows : firstRow);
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

// The alpha byte of the first pixel of `row`, when the photo is still
// `width` x `height`; nullptr otherwise.
unsigned char *alphaOfRow(Tk_PhotoHandle photo, int width, int height, int row)
{
    Tk_PhotoImageBlock current;
    Tk_PhotoGetImage(photo, &current);
    if (current.pixelPtr == nullptr || current.width != width || current.height != height ||
        row < 0 || row >= height) {
        return nullptr;
    }
    return current.pixelPtr + static_cast<size_t>(row) * static_cast<size_t>(current.pitch) +
           current.offset[3];
}

// Parses and checks the words. Returns TCL_OK with `request` filled in but
// for its size, which is left in `width` and `height`, or reports the
// failure. The photo is not touched.
int checkRequest(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], PutRequest *request,
                 Tcl_WideInt *width, Tcl_WideInt *height)
{
    const int firstPositional = objc - 4;
    Tcl_Obj *format = nullptr;
    request->reverse = false;
    for (int i = 1; i < firstPositional; i++) {
        const char *word = Tcl_GetString(objv[i]);
        if (std::strcmp(word, "-format") == 0) {
            if (i + 1 >= firstPositional) {
                return fail(interp, FAIL_NO_FORMAT_VALUE);
            }
            format = objv[++i];
        } else if (std::strcmp(word, "-reverse") == 0) {
            request->reverse = true;
        } else {
            return fail(interp, FAIL_UNKNOWN_OPTION);
        }
    }
    // Tk's photo lookup goes through the interpreter's main window and
    // crashes without one: in a plain tclsh, or after "destroy .".
    if (Tk_MainWindow(interp) == nullptr) {
        return fail(interp, FAIL_NO_TK);
    }
    // A name holding a zero byte (tkinter passes Python's "\0" as one) names
    // no photo: cut short there, it would name another.
    Tcl_Size nameLength = 0;
    const char *name = Tcl_GetStringFromObj(objv[firstPositional], &nameLength);
    request->photo = std::strlen(name) == static_cast<size_t>(nameLength)
                         ? Tk_FindPhoto(interp, name)
                         : nullptr;
    if (request->photo == nullptr) {
        return fail(interp, FAIL_NO_SUCH_PHOTO);
    }
    const PutFailure *failure = decodeLayout(format, &request->layout);
    if (failure != nullptr) {
        return fail(interp, *failure);
    }
    // 64-bit reads, so that 4294967295 is not taken for -1.
    if (Tcl_GetWideIntFromObj(interp, objv[firstPositional + 1], width) != TCL_OK ||
        Tcl_GetWideIntFromObj(interp, objv[firstPositional + 2], height) != TCL_OK) {
        return TCL_ERROR;
    }
    if (*width < 0 || *height < 0) {
        return fail(interp, FAIL_NEGATIVE_SIZE);
    }
    request->data = objv[firstPositional + 3];
    Tcl_Size length = 0;
    if (bytesOf(request->data, &length) == nullptr) {
        return fail(interp, FAIL_NOT_BYTES);
    }
    uint64_t pixels = 0;
    uint64_t expected = 0;
    if (__builtin_mul_overflow(static_cast<uint64_t>(*width), static_cast<uint64_t>(*height),
                               &pixels) ||
        __builtin_mul_overflow(pixels, static_cast<uint64_t>(request->layout.pixelSize),
                               &expected) ||
        expected != static_cast<uint64_t>(length)) {
        return fail(interp, FAIL_LENGTH);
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
    // A photo's row of 4-byte pixels must fit in an int for Tk, and so must
    // its height: anything larger is a photo whose memory Tk cannot have.
    if (width > INT_MAX / 4 || height > INT_MAX) {
        return fail(interp, FAIL_NO_MEMORY);
    }
    request.width = static_cast<int>(width);
    request.height = static_cast<int>(height);

    // Tk calls the photo's users back while it resizes the photo and after
    // each put (widgets showing it recompute their geometry), and such code
    // may run scripts. The name and the data stay referenced here, the photo
    // is looked up again after each call into Tk, and the data's bytes are
    // fetched again: a script can change a value's internal form, freeing
    // the bytes seen before, though never its value.
    Tcl_Obj *const nameObj = objv[objc - 4];
    const Hold holdName(nameObj);
    const Hold holdData(request.data);

    // Scratch memory is obtained before the photo is touched, so that a
    // refusal leaves the photo as it was.
    Scratch scratch;
    const WayIn wayIn = wayInFor(request);
    const int stripRows =
        wayIn == WayIn::CONVERTED ? stripRowsFor(request.width, request.height) : request.height;
    if (wayIn == WayIn::BLACK) {
        if (!scratch.allocate(static_cast<uint64_t>(request.width) * 4)) {
            return fail(interp, FAIL_NO_MEMORY);
        }
        std::memset(scratch.bytes(), 0, static_cast<size_t>(request.width) * 4);
        makeOpaque(scratch.bytes(), static_cast<size_t>(request.width));
    } else if (wayIn == WayIn::CONVERTED) {
        if (request.layout.pixelSize > INT_MAX ||
            !scratch.allocate(static_cast<uint64_t>(request.width) *
                              static_cast<uint64_t>(stripRows) * 4)) {
            return fail(interp, FAIL_NO_MEMORY);
        }
    }

    // Tk keeps a flag that tells whether any pixel is partly transparent,
    // and sets it by scanning the photo's alpha from the first pixel up to
    // the first such pixel: at the end of Tk_PhotoSetSize, and after every
    // put of a block with alpha (and of any block while the flag is set).
    // Where the blocks have alpha, those scans are cut short by a sentinel,
    // a partly transparent alpha of 1 written (as Tk allows) into a pixel
    // that a later put replaces: into the photo's first pixel during the
    // resize and during every put but the first and the last, and into the
    // first pixel of the second strip during the first put. The last put
    // finds every pixel as given and makes the one full scan, which leaves
    // the flag right. A put without alpha gets none: it would find the flag
    // set and scan anyway. Nor does a photo one row high: Tk's put scans a
    // single row itself and would leave the flag as the sentinel set it.
    const bool sentinels = request.height > 1 &&
                           (wayIn != WayIn::DIRECT || request.layout.channel[3] >= 0);
    unsigned char *firstAlpha = nullptr;
    unsigned char savedAlpha = 0;
    if (sentinels) {
        Tk_PhotoImageBlock current;
        Tk_PhotoGetImage(request.photo, &current);
        if (current.pixelPtr != nullptr && current.width > 0 && current.height > 0) {
            firstAlpha = current.pixelPtr + current.offset[3];
            savedAlpha = *firstAlpha;
            *firstAlpha = 1;
        }
    }
    // Sets the photo's size, also as its declared -width and -height.
    if (Tk_PhotoSetSize(interp, request.photo, request.width, request.height) != TCL_OK) {
        if (firstAlpha != nullptr) {
            *firstAlpha = savedAlpha;
        }
        return fail(interp, FAIL_NO_MEMORY);
    }
    firstAlpha = nullptr;

    const int strips = (request.height - 1) / stripRows + 1;
    // The first strip takes the rows that do not fill a whole one, so that
    // the last, whose put makes the full scan, has at least two rows.
    int rows = request.height - (strips - 1) * stripRows;
    for (int y = 0; y < request.height; y += rows, rows = stripRows) {
        request.photo = Tk_FindPhoto(interp, Tcl_GetString(nameObj));
        if (request.photo == nullptr) {
            return fail(interp, FAIL_NO_SUCH_PHOTO);
        }
        Tk_PhotoImageBlock block;
        if (wayIn == WayIn::BLACK) {
            block = storedLayoutBlock(scratch.bytes(), request.width, 1);
        } else {
            Tcl_Size length = 0;
            const unsigned char *bytes = Tcl_GetByteArrayFromObj(request.data, &length);
            if (bytes == nullptr) {
                return fail(interp, FAIL_NOT_BYTES);
            }
            if (wayIn == WayIn::DIRECT) {
                // Read by Tk in place, the bytes go in as one strip.
                block = callerBlock(request, bytes);
            } else {
                block = convertRows(request, bytes, y, rows, scratch.bytes());
            }
        }
        const bool first = y == 0;
        const bool last = y + rows == request.height;
        if (sentinels && first && !last) {
            unsigned char *nextStripAlpha =
                alphaOfRow(request.photo, request.width, request.height, rows);
            if (nextStripAlpha != nullptr) {
                *nextStripAlpha = 1;
            }
        }
        if (last && firstAlpha != nullptr &&
            alphaOfRow(request.photo, request.width, request.height, 0) == firstAlpha) {
            *firstAlpha = savedAlpha;
        }
        if (Tk_PhotoPutBlock(interp, request.photo, &block, 0, y, request.width, rows,
                             TK_PHOTO_COMPOSITE_SET) != TCL_OK) {
            Tk_PhotoBlank(request.photo);
            return fail(interp, FAIL_NO_MEMORY);
        }
        if (sentinels && first && !last) {
            firstAlpha = alphaOfRow(request.photo, request.width, request.height, 0);
            if (firstAlpha != nullptr) {
                savedAlpha = *firstAlpha;
                *firstAlpha = 1;
            }
        }
    }
    return TCL_OK;
}
