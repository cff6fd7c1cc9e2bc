// What the snapPhoto and snapPhoto::put commands share before any pixel is
// touched: the table of their failures, the two ways they report one, and
// the photo lookup.

#ifndef SNAPPHOTO_FRONTEND_H
#define SNAPPHOTO_FRONTEND_H

#include <tcl.h>
#include <tk.h>

// A failure of either command: its message and the errorCode that lets
// scripts tell failures apart (try ... trap).
struct Failure {
    const char *message;
    const char *errorCode;
};

// One constant for each entry of messages.def, such as MSG_NO_SUCH_PHOTO.
#define SNAPPHOTO_MESSAGE(name, text, code) inline constexpr Failure name{text, code};
#include "messages.def"
#undef SNAPPHOTO_MESSAGE

// snapPhoto's report: an empty result, the message at the head of the error
// information, and the errorCode. Returns TCL_ERROR.
int failWithEmptyResult(Tcl_Interp *interp, const Failure &failure);

// snapPhoto::put's report, as Tcl commands usually do it: the message as
// the result, and the errorCode. Returns TCL_ERROR.
int failWithMessage(Tcl_Interp *interp, const Failure &failure);

// Whether the string of a word holds a zero byte. Tcl's own strings never do
// (Tcl stores a NUL character as two bytes), but values that other programs
// make through the C interface can: tkinter passes Python's "\0" as a zero
// byte. Cut short there, such a word would name another image or format.
bool holdsZeroByte(Tcl_Obj *word);

// Finds the photo image that `name` names. Returns nullptr with *photo set,
// or MSG_NO_TK (no Tk in the interpreter, or its main window destroyed: Tk's
// lookup goes through the main window and would crash without one) or
// MSG_NO_SUCH_PHOTO (no photo of that name, or a name holding a zero byte).
const Failure *findPhoto(Tcl_Interp *interp, Tcl_Obj *name, Tk_PhotoHandle *photo);

#endif  // SNAPPHOTO_FRONTEND_H
