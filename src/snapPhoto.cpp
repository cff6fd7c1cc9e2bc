// The snapPhoto package: its load entry and the snapPhoto command, which
// hands a Tk photo's pixels back as a byte array in the caller's layout.
//
//     snapPhoto ?-format format? ?-reverse? imageName ?varName?
//
// Failures other than a wrong word count leave the result empty, put a
// fixed message at the head of the error information and set errorCode
// (failWithEmptyResult; the list of failures is messages.def).

#include <cstdint>
#include <cstring>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include <tcl.h>
#include <tk.h>

#include "frontEnd.h"
#include "interpVersion.h"
#include "pixelConversion.h"
#include "tclCompat.h"
#include "snapPhotoPut.h"
#include "snapPhotoWalk.h"

namespace {

const char USAGE[] = "?-format format? ?-reverse? imageName ?varName?";

// The parsed words of one call. The format and the names are borrowed from
// the call's argument values (or are constant defaults) and live as long as
// the call. The names stay values, so that the lookups see the whole name;
// each is nullptr when none is given or its word is empty, which means the
// same.
struct SnapRequest {
    const char *format;
    bool reverse;
    Tcl_Obj *imageName;
    Tcl_Obj *varName;
    int positionalCount;
    // Whether the format holds a zero byte.
    bool formatHoldsZero;
};

// What a call reads: the photo's pixel block as Tk reports it, the format
// decoded against that block, and the output length S.
struct PixelSource {
    Tk_PhotoImageBlock block;
    ChannelMap map;
    Tcl_Size size;
};

// Walks the words after the command name. Returns nullptr or the failure of
// the leftmost offending word; later words are not looked at.
const Failure *parseWords(int objc, Tcl_Obj *const objv[], SnapRequest *request)
{
    *request = SnapRequest{"rgb", false, nullptr, nullptr, 0, false};
    for (int i = 1; i < objc; i++) {
        Tcl_Size length = 0;
        const char *word = Tcl_GetStringFromObj(objv[i], &length);
        // As a name, an empty word is none.
        Tcl_Obj *const name = length == 0 ? nullptr : objv[i];
        if (std::strcmp(word, "-format") == 0) {
            if (i + 1 >= objc) {
                return &MSG_FORMAT_NEEDS_VALUE;
            }
            request->format = Tcl_GetString(objv[++i]);
            request->formatHoldsZero = holdsZeroByte(objv[i]);
        } else if (std::strcmp(word, "-reverse") == 0) {
            request->reverse = true;
        } else if (word[0] == '-') {
            return &MSG_UNKNOWN_OPTION;
        } else if (request->positionalCount == 0) {
            request->imageName = name;
            request->positionalCount = 1;
        } else if (request->positionalCount == 1) {
            request->varName = name;
            request->positionalCount = 2;
        } else {
            return &MSG_EXTRA_ARGUMENT;
        }
    }
    return nullptr;
}

// Finds the photo, takes its pixel block, decodes the format against it and
// computes the output length. Returns nullptr, or a failure with nothing
// left to release.
const Failure *preparePixels(Tcl_Interp *interp, const SnapRequest &request, PixelSource *source)
{
    source->map = ChannelMap{nullptr, 0};
    if (request.imageName == nullptr) {
        return &MSG_NO_IMAGE_NAME;
    }
    Tk_PhotoHandle photo = nullptr;
    const Failure *failure = findPhoto(interp, request.imageName, &photo);
    if (failure != nullptr) {
        return failure;
    }
    Tk_PhotoGetImage(photo, &source->block);

    if (request.formatHoldsZero) {
        return &MSG_BAD_FORMAT;
    }
    switch (buildChannelMap(request.format, source->block, &source->map)) {
    case ChannelMapStatus::OK: break;
    case ChannelMapStatus::BAD_FORMAT: return &MSG_BAD_FORMAT;
    case ChannelMapStatus::NO_MEMORY: return &MSG_NO_MEMORY;
    }
    // A byte array holds at most TCL_SIZE_MAX bytes: INT_MAX on Tcl 8.6.
    // (On Tcl 9 it is 2^63 - 1: a Tk 9 photo holds fewer than 2^30 pixels,
    // so only a format of billions of letters, and a channel map of
    // gigabytes, could reach it; the check stays as a guard.) It divides
    // instead of multiplying, so that no product can wrap into a small,
    // wrong length.
    const uint64_t pixels =
        static_cast<uint64_t>(source->block.width) * static_cast<uint64_t>(source->block.height);
    const uint64_t length = source->map.length;
    if (length != 0 && pixels > static_cast<uint64_t>(TCL_SIZE_MAX) / length) {
        releaseChannelMap(&source->map);
        return &MSG_TOO_LARGE;
    }
    source->size = static_cast<Tcl_Size>(pixels * length);
    return nullptr;
}

// Room for the header that Tcl keeps in front of a byte array's bytes, in
// the same block (two length fields).
constexpr uint64_t BYTE_ARRAY_HEADER = 32;

// Tcl's byte-array calls abort the process when memory is refused. Asking
// first, with an allocation of the block that such a call will take and that
// may fail, lets the command report the refusal instead.
bool canAllocateByteArray(Tcl_Size size)
{
    void *probe = tclCompat::attemptAlloc(static_cast<uint64_t>(size) + BYTE_ARRAY_HEADER);
    if (probe == nullptr) {
        return false;
    }
    tclCompat::release(probe);
    return true;
}

// A new value of many megabytes arrives as fresh pages from the kernel, and
// at one fault per 4 KiB page the faults cost several times the packing
// itself. Where the system gives transparent huge pages on request, the
// whole 2 MiB pages inside the block are asked for as such: one fault per
// 2 MiB. Only a hint: the bytes are the same either way.
void adviseHugePages(unsigned char *bytes, size_t size)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr uintptr_t HUGE_PAGE = uintptr_t{2} << 20;
    if (size < 4 * HUGE_PAGE) {
        return;
    }
    const auto start = reinterpret_cast<uintptr_t>(bytes);
    const uintptr_t first = (start + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    const uintptr_t end = (start + size) & ~(HUGE_PAGE - 1);
    if (end > first) {
        madvise(reinterpret_cast<void *>(first), end - first, MADV_HUGEPAGE);
    }
#else
    (void)bytes;
    (void)size;
#endif
}

// Makes a new byte-array value of the output's length and packs the pixels
// straight into its bytes: one pass over the output, and no more memory than
// the value itself. Returns nullptr, with *value set (reference count 0), or
// a failure, with nothing made.
const Failure *packIntoNewValue(const PixelSource &source, bool reverse, Tcl_Obj **value)
{
    if (!canAllocateByteArray(source.size)) {
        return &MSG_NO_MEMORY;
    }
    *value = Tcl_NewByteArrayObj(nullptr, source.size);
    unsigned char *bytes = Tcl_GetByteArrayFromObj(*value, nullptr);
    adviseHugePages(bytes, static_cast<size_t>(source.size));
    packPixels(source.block, source.map, reverse, bytes);
    return nullptr;
}

int deliverToResult(Tcl_Interp *interp, const SnapRequest &request, const PixelSource &source)
{
    Tcl_Obj *value = nullptr;
    const Failure *failure = packIntoNewValue(source, request.reverse, &value);
    if (failure != nullptr) {
        return failWithEmptyResult(interp, *failure);
    }
    Tcl_SetObjResult(interp, value);
    return TCL_OK;
}

// Resizes a variable's unshared value, already seen as bytes, to the
// output length and packs into its storage. The variable itself is not
// written, so no write trace fires.
int packInPlace(Tcl_Interp *interp, Tcl_Obj *value, Tcl_Size currentLength,
                const SnapRequest &request, const PixelSource &source)
{
    if (source.size > currentLength && !canAllocateByteArray(source.size)) {
        return failWithEmptyResult(interp, MSG_NO_MEMORY);
    }
    unsigned char *bytes = Tcl_SetByteArrayLength(value, source.size);
    if (bytes == nullptr) {
        return failWithEmptyResult(interp, MSG_NO_MEMORY);
    }
    packPixels(source.block, source.map, request.reverse, bytes);
    return TCL_OK;
}

int storeNewValue(Tcl_Interp *interp, const SnapRequest &request, const PixelSource &source)
{
    Tcl_Obj *value = nullptr;
    const Failure *failure = packIntoNewValue(source, request.reverse, &value);
    if (failure != nullptr) {
        return failWithEmptyResult(interp, *failure);
    }
    // Holding a reference across the store keeps the value ours to free if
    // the store fails (a whole array, a missing namespace, a write trace
    // that raises an error).
    Tcl_IncrRefCount(value);
    Tcl_Obj *stored = Tcl_ObjSetVar2(interp, request.varName, nullptr, value, 0);
    Tcl_DecrRefCount(value);
    if (stored == nullptr) {
        return failWithEmptyResult(interp, MSG_VARIABLE_NOT_SET);
    }
    return TCL_OK;
}

// Sends the bytes to the named variable: in place into its value when that
// value is held by the variable alone, otherwise as a new value.
int deliverToVariable(Tcl_Interp *interp, const SnapRequest &request, PixelSource *source)
{
    // Reading the variable runs its read traces, which may delete, resize
    // or repaint the photo. The block taken before is then stale, so the
    // photo is looked up and decoded again afterwards; no script runs
    // between that and the packing. A lookup that fails (no such variable,
    // or a read trace that raised an error) leaves errorCode and errorInfo
    // changed, so the interpreter's state is put back after it.
    Tcl_InterpState saved = Tcl_SaveInterpState(interp, TCL_OK);
    Tcl_Obj *value = Tcl_ObjGetVar2(interp, request.varName, nullptr, 0);
    Tcl_RestoreInterpState(interp, saved);
    releaseChannelMap(&source->map);
    const Failure *failure = preparePixels(interp, request, source);
    if (failure != nullptr) {
        return failWithEmptyResult(interp, *failure);
    }
    // A shared value may also be held by another variable, a list or a
    // literal of compiled script; resizing it would change all of them.
    if (value != nullptr && !Tcl_IsShared(value)) {
        // Tcl 9 cannot view a value holding characters above \xFF (such as
        // the euro sign) as bytes: it returns no bytes and sets no length.
        // Such a value gets a new byte array instead. (Tcl 8.6 converts it,
        // keeping the low byte of each character.)
        Tcl_Size currentLength = 0;
        if (Tcl_GetByteArrayFromObj(value, &currentLength) != nullptr) {
            return packInPlace(interp, value, currentLength, request, *source);
        }
    }
    return storeNewValue(interp, request, *source);
}

int snapPhotoCmd(ClientData /*clientData*/, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc <= 1) {
        Tcl_WrongNumArgs(interp, 1, objv, USAGE);
        return TCL_ERROR;
    }
    SnapRequest request;
    const Failure *failure = parseWords(objc, objv, &request);
    if (failure != nullptr) {
        return failWithEmptyResult(interp, *failure);
    }
    PixelSource source;
    failure = preparePixels(interp, request, &source);
    if (failure != nullptr) {
        return failWithEmptyResult(interp, *failure);
    }
    const int code = request.varName == nullptr ? deliverToResult(interp, request, source)
                                                : deliverToVariable(interp, request, &source);
    releaseChannelMap(&source.map);
    return code;
}

}  // namespace

// The load entry, the library's one exported symbol (the rest is hidden by
// default and by the linker's version script).
extern "C" __attribute__((visibility("default"))) int Snapphoto_Init(Tcl_Interp *interp)
{
    if (!interpMatchesBuild(interp)) {
        return TCL_ERROR;
    }
    Tcl_CreateObjCommand(interp, "snapPhoto", snapPhotoCmd, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "snapPhoto::put", snapPhotoPutCmd, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "snapPhoto::walk", snapPhotoWalkCmd, nullptr, nullptr);
    return Tcl_PkgProvide(interp, "snapPhoto", SNAPPHOTO_VERSION);
}
