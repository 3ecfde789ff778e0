// The library's only system calls: a regular file on disk, opened by its UTF-8 name, read,
// written and positioned by byte offsets. native_file_posix.cpp and native_file_windows.cpp
// implement it; the build picks one.
#pragma once

#include <cstddef>
#include <cstdint>

namespace adr_impl {

enum class TNativeSeek { Begin, Current, End };

class TNativeFile {
 public:
  // A regular file (no folder, device or pipe), read-only or for reading and writing (created
  // when missing, never truncated). IsOpen() is false when that cannot be had. With accept_pipe,
  // a read-only name that is a pipe or FIFO opens too (IsPipe()): it can only be read through
  // once. Opening a FIFO never waits for a writer; one that has none reads as empty.
  TNativeFile(const char* name, bool writeable, bool accept_pipe = false);
  TNativeFile(const TNativeFile&) = delete;
  TNativeFile& operator=(const TNativeFile&) = delete;
  ~TNativeFile();

  bool IsOpen() const { return Handle != -1; }
  bool IsPipe() const { return Pipe; }
  // Bytes read or written, 0 at the end; -1 on an error.
  std::int64_t Read(void* buffer, std::size_t size);
  std::int64_t Write(const void* buffer, std::size_t size);
  // The new position, or -1 on an error (the position is then unchanged).
  std::int64_t Seek(std::int64_t offset, TNativeSeek from);
  // The file's size in bytes, or -1.
  std::int64_t Size();

 private:
  std::intptr_t Handle = -1;
  bool Pipe = false;
};

// The calling thread's error number of the system (errno; GetLastError on Windows), for a call
// that is not the file layer's own (a caller's file): cleared before the call, read after it.
void ClearSystemError();
int SystemError();

}  // namespace adr_impl
