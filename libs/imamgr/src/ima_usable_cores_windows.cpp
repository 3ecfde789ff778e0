// Windows: the process's affinity mask, within its processor group (what start /affinity and a
// job's affinity set).
#include <windows.h>

#include <algorithm>
#include <thread>

#include "ima_usable_cores.h"

namespace imamgr {

int UsableCores() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) != 0 && process != 0) {
    int cores = 0;
    for (; process != 0; process &= process - 1) ++cores;
    return cores;
  }
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace imamgr
