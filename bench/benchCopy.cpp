// Baselines for the whole-command benchmark script. The command
//
//     benchCopy ?-photo? source varName
//
// copies the bytes of the byte array `source` into the value of the variable
// varName with one memcpy, in place as snapPhoto does: the variable's value
// must exist and be unshared, and is resized to the source's length. So a
// Tcl script can time a plain copy of a photo's storage through the same
// call overhead as snapPhoto, in the same run. The command
//
//     benchNewValue ?-photo? source ?varName?
//
// does the least work for a new value: one new byte array of the source's
// length and one memcpy into it, returned as the result or, with varName,
// stored in that variable. With -photo, `source` names a photo and the bytes
// copied are its storage itself, where snapPhoto reads them: the same
// memory, with the same pages, as the command's. (A byte array made by
// snapPhoto, as large photos' are, may lie on huge pages that Tk's storage
// does not have, and is copied faster.)

#include <cstring>

#include <tcl.h>
#include <tk.h>

namespace {

// The bytes to copy: the byte array `objv[first]`, or with -photo before it
// the storage of the photo it names. Sets *first past the option; nullptr
// with an error in the interpreter when there is no such photo.
const unsigned char *sourceBytes(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], int *first,
                                 int *length)
{
    if (*first + 1 < objc && std::strcmp(Tcl_GetString(objv[*first]), "-photo") == 0) {
        ++*first;
        Tk_PhotoHandle photo = Tk_FindPhoto(interp, Tcl_GetString(objv[*first]));
        if (photo == nullptr) {
            Tcl_SetObjResult(interp, Tcl_NewStringObj("no such photo", -1));
            return nullptr;
        }
        Tk_PhotoImageBlock block;
        Tk_PhotoGetImage(photo, &block);
        *length = block.pitch * block.height;
        return block.pixelPtr;
    }
    return Tcl_GetByteArrayFromObj(objv[*first], length);
}

int benchCopyCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    int first = 1;
    int length = 0;
    const unsigned char *source =
        objc < 3 ? nullptr : sourceBytes(interp, objc, objv, &first, &length);
    if (objc < 3 || first + 2 != objc) {
        Tcl_WrongNumArgs(interp, 1, objv, "?-photo? source varName");
        return TCL_ERROR;
    }
    if (source == nullptr) {
        return TCL_ERROR;
    }
    Tcl_Obj *value = Tcl_ObjGetVar2(interp, objv[first + 1], nullptr, TCL_LEAVE_ERR_MSG);
    if (value == nullptr) {
        return TCL_ERROR;
    }
    if (Tcl_IsShared(value)) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("the variable's value is shared", -1));
        return TCL_ERROR;
    }
    unsigned char *bytes = Tcl_SetByteArrayLength(value, length);
    std::memcpy(bytes, source, static_cast<size_t>(length));
    return TCL_OK;
}

int benchNewValueCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    int first = 1;
    int length = 0;
    const unsigned char *source =
        objc < 2 ? nullptr : sourceBytes(interp, objc, objv, &first, &length);
    if (objc < 2 || (first + 1 != objc && first + 2 != objc)) {
        Tcl_WrongNumArgs(interp, 1, objv, "?-photo? source ?varName?");
        return TCL_ERROR;
    }
    if (source == nullptr) {
        return TCL_ERROR;
    }
    Tcl_Obj *value = Tcl_NewByteArrayObj(nullptr, length);
    std::memcpy(Tcl_GetByteArrayFromObj(value, nullptr), source, static_cast<size_t>(length));
    if (first + 2 == objc) {
        Tcl_IncrRefCount(value);
        const bool stored =
            Tcl_ObjSetVar2(interp, objv[first + 1], nullptr, value, TCL_LEAVE_ERR_MSG) != nullptr;
        Tcl_DecrRefCount(value);
        return stored ? TCL_OK : TCL_ERROR;
    }
    Tcl_SetObjResult(interp, value);
    return TCL_OK;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int Benchcopy_Init(Tcl_Interp *interp)
{
    Tcl_CreateObjCommand(interp, "benchCopy", benchCopyCmd, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "benchNewValue", benchNewValueCmd, nullptr, nullptr);
    return TCL_OK;
}
