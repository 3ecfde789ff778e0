// The counter the fault seams ask (fault_points.cpp). It is linked into the executables and
// exported from them; the libraries' seams refer to it weakly, so that a library loaded by any
// other program (a unit test) never fails a call.
#pragma once

enum class XapackFaultKind { Call, Allocation };

extern "C" {
// True for the one call or allocation that is to fail; what names it for the log.
__attribute__((weak, visibility("default"))) bool XapackFaultNow(XapackFaultKind kind,
                                                                 const char* what);
// The error number a failed system call leaves.
__attribute__((weak, visibility("default"))) int XapackFaultErrno();
}
