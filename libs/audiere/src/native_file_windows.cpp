// File names arrive as UTF-8 and go to the wide calls, so that names outside the ANSI code page
// open too.
#include <windows.h>

#include <string>

#include "native_file.h"
#include "open_failure.h"

namespace adr_impl {
namespace {

// The first call only measures, and its length includes the ending zero because the input length
// is -1. That zero is cut off at the end: "a.ogg" measures 6 and leaves 5 characters. A failed
// conversion gives an empty string, which the constructor treats as a file that cannot be opened.
std::wstring Widen(const char* text) {
  int length = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  if (length <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text, -1, wide.data(), length);
  wide.resize(static_cast<std::size_t>(length - 1));
  return wide;
}

HANDLE AsHandle(std::intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);
}

// Requests stay below 1 GiB: the system counts bytes in 32 bits.
DWORD Chunk(std::size_t size) {
  // A larger request is shortened, not refused: asked for 3 GiB, a call moves at most 1 GiB, and
  // the caller must go on from the count returned.
  constexpr std::size_t kMostPerCall = std::size_t{1} << 30;
  return static_cast<DWORD>(size < kMostPerCall ? size : kMostPerCall);
}

}  // namespace

TNativeFile::TNativeFile(const char* name, bool writeable, bool accept_pipe) {
  if (name == nullptr || *name == '\0') return;
  std::wstring wide = Widen(name);
  if (wide.empty()) return;
  // The sharing flags let others read, write, rename or delete the file while it is open here.
  // OPEN_ALWAYS creates a missing file but keeps the contents of an existing one.
  HANDLE handle =
      CreateFileW(wide.c_str(), writeable ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  writeable ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    NoteFileFailure(static_cast<int>(GetLastError()));
    return;
  }
  // CreateFileW also opens devices and pipes, so the kind is checked on the open handle. A folder
  // has already failed above, since the flag needed to open one is not passed.
  const DWORD type = GetFileType(handle);
  // FILE_TYPE_UNKNOWN is also what a failed call returns.
  if (type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR)
    NoteFileFailure(static_cast<int>(GetLastError()));
  Pipe = accept_pipe && !writeable && type == FILE_TYPE_PIPE;
  if (type != FILE_TYPE_DISK && !Pipe) {
    Pipe = false;
    CloseHandle(handle);
    return;
  }
  // Handle is set only once all checks have passed; after any earlier return it is still -1, so
  // IsOpen is false and the destructor closes nothing.
  Handle = reinterpret_cast<std::intptr_t>(handle);
}

TNativeFile::~TNativeFile() {
  if (Handle != -1) CloseHandle(AsHandle(Handle));
}

std::int64_t TNativeFile::Read(void* buffer, std::size_t size) {
  DWORD got = 0;
  if (!ReadFile(AsHandle(Handle), buffer, Chunk(size), &got, nullptr)) {
    // A pipe whose writer has closed its end is at its end.
    const DWORD error = GetLastError();
    if (Pipe && error == ERROR_BROKEN_PIPE) return 0;
    NoteFileFailure(static_cast<int>(error));
    return -1;
  }
  // At the end of a file ReadFile succeeds with 0 bytes, which gives the 0 that means the end.
  return got;
}

std::int64_t TNativeFile::Write(const void* buffer, std::size_t size) {
  DWORD put = 0;
  if (!WriteFile(AsHandle(Handle), buffer, Chunk(size), &put, nullptr)) {
    NoteFileFailure(static_cast<int>(GetLastError()));
    return -1;
  }
  return put;
}

std::int64_t TNativeFile::Seek(std::int64_t offset, TNativeSeek from) {
  DWORD method = from == TNativeSeek::Begin     ? FILE_BEGIN
                 : from == TNativeSeek::Current ? FILE_CURRENT
                                                : FILE_END;
  LARGE_INTEGER distance;
  // The offset is 64 bits wide, so positions beyond 4 GiB work; it may be negative when counted
  // from the current position or the end.
  distance.QuadPart = offset;
  LARGE_INTEGER position;
  if (!SetFilePointerEx(AsHandle(Handle), distance, &position, method)) {
    NoteFileFailure(static_cast<int>(GetLastError()));
    return -1;
  }
  return position.QuadPart;
}

std::int64_t TNativeFile::Size() {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(AsHandle(Handle), &size)) {
    NoteFileFailure(static_cast<int>(GetLastError()));
    return -1;
  }
  return size.QuadPart;
}

void ClearSystemError() {
  SetLastError(0);
}

int SystemError() {
  return static_cast<int>(GetLastError());
}

}  // namespace adr_impl
