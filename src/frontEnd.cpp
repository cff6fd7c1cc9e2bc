// The two ways the commands report a failure, and the photo lookup (see
// frontEnd.h).

#include "frontEnd.h"

#include <cstring>

#include "tclCompat.h"

int failWithEmptyResult(Tcl_Interp *interp, const Failure &failure)
{
    Tcl_ResetResult(interp);
    Tcl_AddErrorInfo(interp, failure.message);
    Tcl_SetObjErrorCode(interp, Tcl_NewStringObj(failure.errorCode, -1));
    return TCL_ERROR;
}

int failWithMessage(Tcl_Interp *interp, const Failure &failure)
{
    Tcl_SetObjResult(interp, Tcl_NewStringObj(failure.message, -1));
    Tcl_SetObjErrorCode(interp, Tcl_NewStringObj(failure.errorCode, -1));
    return TCL_ERROR;
}

namespace {

// Whether the `length` bytes of a value's string hold a zero byte: then
// the C string ends before them.
bool endsEarly(const char *string, Tcl_Size length)
{
    return std::strlen(string) != static_cast<size_t>(length);
}

}  // namespace

bool holdsZeroByte(Tcl_Obj *word)
{
    Tcl_Size length = 0;
    const char *string = Tcl_GetStringFromObj(word, &length);
    return endsEarly(string, length);
}

const Failure *findPhoto(Tcl_Interp *interp, Tcl_Obj *name, Tk_PhotoHandle *photo)
{
    *photo = nullptr;
    if (Tk_MainWindow(interp) == nullptr) {
        return &MSG_NO_TK;
    }
    Tcl_Size length = 0;
    const char *string = Tcl_GetStringFromObj(name, &length);
    if (!endsEarly(string, length)) {
        *photo = Tk_FindPhoto(interp, string);
    }
    return *photo == nullptr ? &MSG_NO_SUCH_PHOTO : nullptr;
}
