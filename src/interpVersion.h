// Whether an interpreter is of the Tcl version this library is built for.
//
// The library is linked directly against one Tcl (8.6 or 9.0), so in an
// interpreter of the other version each call it makes would go to a second
// Tcl library, or to the interpreter's own with the wrong layouts, and
// crash or fail in puzzling ways. The load entry asks this first.

#ifndef SNAPPHOTO_INTERPVERSION_H
#define SNAPPHOTO_INTERPVERSION_H

#include <tcl.h>

// True when `interp` is of this library's Tcl version. Otherwise leaves a
// message naming both versions as the interpreter's result (and errorCode
// SNAPPHOTO VERSION), through the interpreter's own Tcl, and returns false.
// Calls nothing of the Tcl this library is linked against.
bool interpMatchesBuild(Tcl_Interp *interp);

#endif  // SNAPPHOTO_INTERPVERSION_H
