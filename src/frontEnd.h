// What the snapPhoto and snapPhoto::put commands share before any pixel is
// touched: the table of their failures and the two ways they report one.

#ifndef SNAPPHOTO_FRONTEND_H
#define SNAPPHOTO_FRONTEND_H

#include <tcl.h>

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

#endif  // SNAPPHOTO_FRONTEND_H
