// The counter behind the Windows program's fault seams (windows_fault_wraps.cpp), as on POSIX
// (fault_points.cpp): every wrapped Win32 call and allocation of the program and its two DLLs
// asks it whether to fail, and it answers yes exactly once, for the Nth of its kind that the
// environment names:
//   XAPACK_FAIL_CALL=N        the Nth call fails (last error XAPACK_FAIL_ERROR, default
//                             ERROR_IO_DEVICE, the error of a disk that cannot be read or written)
//   XAPACK_FAIL_ALLOCATION=N  the Nth allocation fails
//   XAPACK_FAULT_LOG=path     the failed call's name is appended there, so that a test knows
//                             its run reached the Nth
// It lives in the executable and is exported from it, so that the executable and both DLLs count
// on one counter. It allocates nothing and calls nothing that is wrapped.
#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "fault_counter.h"

namespace {

void Log(bool allocation, const char* what) {
  const char* path = std::getenv("XAPACK_FAULT_LOG");
  if (path == nullptr) return;
  const DWORD saved = GetLastError();
  HANDLE log = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (log != INVALID_HANDLE_VALUE) {
    const fault_counter::TLogLine line = fault_counter::LogLine(allocation, what);
    DWORD written = 0;
    WriteFile(log, line.Text, static_cast<DWORD>(std::strlen(line.Text)), &written, nullptr);
    CloseHandle(log);
  }
  SetLastError(saved);
}

}  // namespace

// kind 0 is a call, 1 an allocation. Returns 0 to go on, or the error with which to fail.
extern "C" __declspec(dllexport) unsigned long XapackFaultNow(int kind, const char* what) {
  if (!fault_counter::IsTheOneToFail(kind != 0)) return 0;
  Log(kind != 0, what);
  static const unsigned long error = static_cast<unsigned long>(
      fault_counter::FromEnvironment("XAPACK_FAIL_ERROR", ERROR_IO_DEVICE));
  return error;
}
