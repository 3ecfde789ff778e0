// The counter the fault seams ask (fault_points.cpp).
#pragma once

enum class XapackFaultKind { Call, Allocation };

// True for the one call or allocation that is to fail; what names it for the log.
extern "C" __attribute__((visibility("default"))) bool XapackFaultNow(XapackFaultKind kind,
                                                                      const char* what);
// The error number a failed system call leaves.
extern "C" __attribute__((visibility("default"))) int XapackFaultErrno();
