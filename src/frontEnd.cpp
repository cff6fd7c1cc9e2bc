// The two ways the commands report a failure (see frontEnd.h).

#include "frontEnd.h"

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
