// A test's own answers to the fault seams of the libraries it loads, in place of the counter of
// fault_points.cpp that a run of the tool sets from its environment: the calls and allocations
// it names fail, as many times as asked. Linked into a test executable of the seams' build, which
// exports the seams' two functions to the libraries.
#pragma once

namespace fault_plan {

// The next `times` system calls of the libraries named what (as the seams name them: "fstat",
// "poll", "sched_getaffinity") fail with error; times < 0: every one until Clear().
void FailCalls(const char* what, int error, int times = 1);
// The allocations of the libraries from the nth on (1: the next one), `times` of them, fail;
// times < 0: every one from there until Clear().
void FailAllocations(long nth, int times = 1);
// Once, inside the next system call named what: step runs on the calling thread just before
// the system does the call, which then goes on as usual (a test's moment inside the call).
void RunInside(const char* what, void (*step)());
// Nothing fails any more, and the counts start again.
void Clear();
// The calls named what that failed, and the allocations asked, since the last Clear().
int FailedCalls(const char* what);
long Allocations();

}  // namespace fault_plan
