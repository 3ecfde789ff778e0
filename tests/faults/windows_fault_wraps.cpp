// The fault seams of the Windows program: linked into the copies of xapack.exe, xaunpack.exe,
// audiere.dll and IMAMgr.dll that a test build makes from the real ones' objects
// (cmake/fault_seams_windows.cmake). In those objects every reference to a Win32 call of the
// platform layer and of the decoding library's file layer, and to an allocation function, is
// renamed to the one here, so that the call goes through here first and the one that the counter
// picks fails as Windows would fail it: the documented failure value, with the fault's error as
// the thread's last error. The product code is compiled as in every build.
//
// mingw's headers declare the Win32 calls as imported, so the objects call them through the
// pointer __imp__Name@N that the import library gives; the rename points them at
// XapackFaultImport_Name here instead, which holds XapackFault_Name. A call made by address
// (WNetGetUniversalNameW, declared without import) is renamed to the function itself.
#include <windows.h>
#include <winnetwk.h>

#include <cerrno>
#include <cstdlib>
#include <new>

namespace {

// The counter of the executable (windows_fault_points.cpp): 0 to go on, or the error with which
// the call is to fail. A DLL loaded by any other program finds none and never fails a call.
using TFaultNow = unsigned long (*)(int kind, const char* what);
constexpr int kCall = 0;
constexpr int kAllocation = 1;

TFaultNow FaultCounter() {
  static const TFaultNow counter = reinterpret_cast<TFaultNow>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(nullptr), "XapackFaultNow")));
  return counter;
}

bool CallFails(const char* what) {
  const TFaultNow counter = FaultCounter();
  const unsigned long error = counter != nullptr ? counter(kCall, what) : 0;
  if (error == 0) return false;
  SetLastError(error);
  return true;
}

bool AllocationFails(const char* what) {
  const TFaultNow counter = FaultCounter();
  if (counter == nullptr || counter(kAllocation, what) == 0) return false;
  errno = ENOMEM;
  return true;
}

}  // namespace

// A call that fails by returning failed, leaving nothing else behind.
#define XAPACK_FAULT_CALL(Result, Name, failed, Parameters, Arguments)          \
  extern "C" Result WINAPI XapackFault_##Name Parameters {                      \
    if (CallFails(#Name)) return failed;                                        \
    return Name Arguments;                                                      \
  }                                                                             \
  extern "C" {                                                                  \
  decltype(&XapackFault_##Name) XapackFaultImport_##Name = &XapackFault_##Name; \
  }

// --- files ---

XAPACK_FAULT_CALL(HANDLE, CreateFileW, INVALID_HANDLE_VALUE,
                  (LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                   DWORD disposition, DWORD flags, HANDLE model),
                  (name, access, share, security, disposition, flags, model))
XAPACK_FAULT_CALL(BOOL, GetFileSizeEx, FALSE, (HANDLE file, PLARGE_INTEGER size), (file, size))
XAPACK_FAULT_CALL(BOOL, SetFilePointerEx, FALSE,
                  (HANDLE file, LARGE_INTEGER distance, PLARGE_INTEGER position, DWORD method),
                  (file, distance, position, method))
XAPACK_FAULT_CALL(BOOL, FlushFileBuffers, FALSE, (HANDLE file), (file))
XAPACK_FAULT_CALL(BOOL, MoveFileExW, FALSE, (LPCWSTR from, LPCWSTR to, DWORD flags),
                  (from, to, flags))
XAPACK_FAULT_CALL(BOOL, DeleteFileW, FALSE, (LPCWSTR name), (name))
XAPACK_FAULT_CALL(DWORD, GetFileType, FILE_TYPE_UNKNOWN, (HANDLE file), (file))
XAPACK_FAULT_CALL(BOOL, GetFileInformationByHandle, FALSE,
                  (HANDLE file, LPBY_HANDLE_FILE_INFORMATION information), (file, information))
XAPACK_FAULT_CALL(DWORD, GetFinalPathNameByHandleW, 0,
                  (HANDLE file, LPWSTR path, DWORD length, DWORD flags),
                  (file, path, length, flags))
XAPACK_FAULT_CALL(BOOL, SetFileInformationByHandle, FALSE,
                  (HANDLE file, FILE_INFO_BY_HANDLE_CLASS type, LPVOID information, DWORD size),
                  (file, type, information, size))
XAPACK_FAULT_CALL(BOOL, CreateDirectoryW, FALSE, (LPCWSTR name, LPSECURITY_ATTRIBUTES security),
                  (name, security))
XAPACK_FAULT_CALL(DWORD, GetFileAttributesW, INVALID_FILE_ATTRIBUTES, (LPCWSTR name), (name))
XAPACK_FAULT_CALL(DWORD, GetFullPathNameW, 0,
                  (LPCWSTR name, DWORD length, LPWSTR path, LPWSTR* file_part),
                  (name, length, path, file_part))
XAPACK_FAULT_CALL(DWORD, WNetGetUniversalNameW, GetLastError(),
                  (LPCWSTR path, DWORD level, LPVOID buffer, LPDWORD size),
                  (path, level, buffer, size))

// A failed transfer moved nothing.
extern "C" BOOL WINAPI XapackFault_ReadFile(HANDLE file, LPVOID buffer, DWORD size, LPDWORD got,
                                            LPOVERLAPPED position) {
  if (CallFails("ReadFile")) {
    if (got != nullptr) *got = 0;
    return FALSE;
  }
  return ReadFile(file, buffer, size, got, position);
}
extern "C" BOOL WINAPI XapackFault_WriteFile(HANDLE file, LPCVOID buffer, DWORD size, LPDWORD put,
                                             LPOVERLAPPED position) {
  if (CallFails("WriteFile")) {
    if (put != nullptr) *put = 0;
    return FALSE;
  }
  return WriteFile(file, buffer, size, put, position);
}
// The handle is gone all the same, as after a close that fails on POSIX: a handle left open
// would keep its file beyond the run, which no failure of Windows does to a valid handle.
extern "C" BOOL WINAPI XapackFault_CloseHandle(HANDLE handle) {
  if (!CallFails("CloseHandle")) return CloseHandle(handle);
  const DWORD error = GetLastError();
  CloseHandle(handle);
  SetLastError(error);
  return FALSE;
}
extern "C" {
decltype(&XapackFault_ReadFile) XapackFaultImport_ReadFile = &XapackFault_ReadFile;
decltype(&XapackFault_WriteFile) XapackFaultImport_WriteFile = &XapackFault_WriteFile;
decltype(&XapackFault_CloseHandle) XapackFaultImport_CloseHandle = &XapackFault_CloseHandle;
}

// --- the console, the program, the system ---

XAPACK_FAULT_CALL(HANDLE, GetStdHandle, INVALID_HANDLE_VALUE, (DWORD which), (which))
XAPACK_FAULT_CALL(BOOL, GetConsoleMode, FALSE, (HANDLE console, LPDWORD mode), (console, mode))
XAPACK_FAULT_CALL(BOOL, WriteConsoleW, FALSE,
                  (HANDLE console, const VOID* text, DWORD length, LPDWORD written,
                   LPVOID reserved),
                  (console, text, length, written, reserved))
XAPACK_FAULT_CALL(DWORD, GetModuleFileNameW, 0, (HMODULE module, LPWSTR path, DWORD length),
                  (module, path, length))
XAPACK_FAULT_CALL(HMODULE, LoadLibraryW, nullptr, (LPCWSTR name), (name))
XAPACK_FAULT_CALL(DWORD, FormatMessageW, 0,
                  (DWORD flags, LPCVOID source, DWORD message, DWORD language, LPWSTR buffer,
                   DWORD size, va_list* arguments),
                  (flags, source, message, language, buffer, size, arguments))
XAPACK_FAULT_CALL(int, GetLocaleInfoW, 0, (LCID locale, LCTYPE type, LPWSTR data, int length),
                  (locale, type, data, length))
XAPACK_FAULT_CALL(BOOL, GetProcessAffinityMask, FALSE,
                  (HANDLE process, PDWORD_PTR process_mask, PDWORD_PTR system_mask),
                  (process, process_mask, system_mask))
XAPACK_FAULT_CALL(BOOL, GlobalMemoryStatusEx, FALSE, (LPMEMORYSTATUSEX status), (status))

// --- allocations ---
// operator new and its array and nothrow forms as mingw's i686 compiler names them
// (size_t is unsigned int), and the C allocation functions.

extern "C" void* XapackFault_Znwj(std::size_t size) {
  if (AllocationFails("operator new")) throw std::bad_alloc();
  return ::operator new(size);
}
extern "C" void* XapackFault_Znaj(std::size_t size) {
  if (AllocationFails("operator new[]")) throw std::bad_alloc();
  return ::operator new[](size);
}
extern "C" void* XapackFault_ZnwjRKSt9nothrow_t(std::size_t size, const std::nothrow_t&) noexcept {
  if (AllocationFails("operator new")) return nullptr;
  return ::operator new(size, std::nothrow);
}
extern "C" void* XapackFault_ZnajRKSt9nothrow_t(std::size_t size, const std::nothrow_t&) noexcept {
  if (AllocationFails("operator new[]")) return nullptr;
  return ::operator new[](size, std::nothrow);
}
extern "C" void* XapackFault_malloc(std::size_t size) {
  return AllocationFails("malloc") ? nullptr : std::malloc(size);
}
extern "C" void* XapackFault_calloc(std::size_t count, std::size_t size) {
  return AllocationFails("calloc") ? nullptr : std::calloc(count, size);
}
extern "C" void* XapackFault_realloc(void* block, std::size_t size) {
  return AllocationFails("realloc") ? nullptr : std::realloc(block, size);
}
