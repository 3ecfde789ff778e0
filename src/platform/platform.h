// The operating-system calls the tool makes, behind one small interface. The POSIX
// implementation is platform_posix.cpp; nothing outside this folder calls the system directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

#if defined(_WIN32)
inline constexpr std::string_view kLineEnd = "\r\n";
inline constexpr char kPathDelimiter = '\\';
inline constexpr const char* kAudiereLibraryName = "audiere.dll";
inline constexpr const char* kIMALibraryName = "IMAMgr.dll";
inline constexpr bool kSlashStartsAbsolutePaths = false;
#else
inline constexpr std::string_view kLineEnd = "\n";
inline constexpr char kPathDelimiter = '/';
inline constexpr const char* kAudiereLibraryName = "libaudiere.so";
inline constexpr const char* kIMALibraryName = "libIMAMgr.so";
// Here "/" starts every absolute path as well as the "/" options.
inline constexpr bool kSlashStartsAbsolutePaths = true;
#endif

// Full path of the running executable as the system reports it; empty when unknown.
std::string ExecutablePath();

// `path` made absolute against the current directory, with ".", ".." and repeated delimiters
// folded lexically (symbolic links are not resolved).
std::string FullPath(std::string_view path);

// Shared libraries. Open returns null on failure; Symbol returns null for a missing name.
void* OpenSharedLibrary(const std::string& path);
void* SharedLibrarySymbol(void* library, const char* name);
void CloseSharedLibrary(void* library);

// Keeps descriptors 0, 1 and 2 taken, so that no file the tool opens can land on a closed
// standard stream. A stream that was closed stays unusable: writes to it fail.
void ReserveStandardStreams();
// A reader that goes away must show as a failed write, not end the process by a signal.
void IgnoreBrokenPipe();
bool StandardOutputIsTerminal();
// Writes all of data to standard output. Returns 0, or the system's error number.
int WriteStandardOutput(const char* data, std::size_t size);
// Best effort: standard error has nowhere to report its own failure.
void WriteStandardError(std::string_view text);
// Text for a system error number.
std::string ErrorText(int error_number);

// First character of the user's numeric-locale decimal separator, or '.' when it gives none.
// Leaves the C locale in force.
char LocaleDecimalSeparator();

// length zero bytes, released with std::free; null when memory is exhausted. Large blocks
// (whole tracks) are backed by huge pages where the system offers them.
void* AllocateZeroed(std::size_t length);

// A file opened for writing, created or truncated, shared with other processes.
class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  bool Open(const std::string& path);
  bool IsOpen() const { return handle_ >= 0; }
  // Positions at an absolute byte offset.
  bool Seek(std::int64_t offset);
  // Writes size bytes in one request; false on an error or a short write.
  bool Write(const void* data, std::size_t size);
  // Closes the file; false when the system reports an error. Closing a closed file is true.
  bool Close();

 private:
  int handle_ = -1;
};

}  // namespace platform
