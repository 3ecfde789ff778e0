// How many processors this process may run on: the library's only questions to the system.
// ima_usable_cores_posix.cpp and ima_usable_cores_windows.cpp answer them; the build picks one.
#pragma once

namespace imamgr {

// The processors the process may run on (its affinity mask, and on Linux a control group's CPU
// quota rounded up), at least 1. Falls back to every processor of the machine where the system
// does not say.
int UsableCores();

// Linux only: the processors a control group's cpu.max text ("quota period" or "max period")
// allows, rounded up; 0 where it sets no limit or cannot be read.
int CoresOfCpuMax(const char* text);

}  // namespace imamgr
