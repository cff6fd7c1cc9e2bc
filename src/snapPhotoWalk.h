// The snapPhoto::walk command: the name of the pixel walk that snapPhoto
// uses now.
//
//     snapPhoto::walk

#ifndef SNAPPHOTO_SNAPPHOTOWALK_H
#define SNAPPHOTO_SNAPPHOTOWALK_H

#include <tcl.h>

// The command procedure, registered by Snapphoto_Init.
int snapPhotoWalkCmd(void *clientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);

#endif  // SNAPPHOTO_SNAPPHOTOWALK_H
