// The snapPhoto::walk command. The walk is chosen at each call of
// snapPhoto from the processor's features and the environment variable
// SNAPPHOTO_WALK, so this names the one the next call uses: for bug reports
// and benchmarks, and to see that a forced walk took effect.

#include "snapPhotoWalk.h"

#include "pixelConversion.h"

int snapPhotoWalkCmd(void * /*clientData*/, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 1) {
        Tcl_WrongNumArgs(interp, 1, objv, nullptr);
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, Tcl_NewStringObj(packChosenVariantName(), -1));
    return TCL_OK;
}
