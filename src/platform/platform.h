// The operating-system calls the tool makes, behind one small interface: platform_posix.cpp
// and platform_windows.cpp implement it, and the build picks one. Nothing outside this folder
// calls the system directly or asks which system it runs on.
//
// Texts are 8-bit. On Windows every text that reaches or leaves the system (file names, the
// command line, console output) is UTF-8 inside the tool and UTF-16 at the system's wide calls,
// so that every name a user can type works whatever the ANSI code page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

#if defined(_WIN32)
inline constexpr std::string_view kLineEnd = "\r\n";
inline constexpr char kPathDelimiter = '\\';
// The program directory ends at the last of these (a drive colon ends it too).
inline constexpr const char* kDirectoryDelimiters = "\\:";
inline constexpr const char* kAudiereLibraryName = "audiere.dll";
inline constexpr const char* kIMALibraryName = "IMAMgr.dll";
inline constexpr bool kSlashStartsAbsolutePaths = false;
#else
inline constexpr std::string_view kLineEnd = "\n";
inline constexpr char kPathDelimiter = '/';
inline constexpr const char* kDirectoryDelimiters = "/";
inline constexpr const char* kAudiereLibraryName = "libaudiere.so";
inline constexpr const char* kIMALibraryName = "libIMAMgr.so";
// Here "/" starts every absolute path as well as the "/" options.
inline constexpr bool kSlashStartsAbsolutePaths = true;
#endif

// Full path of the running executable as the system reports it; empty when unknown.
std::string ExecutablePath();

// The whole command-line text where the system hands the program one text (Windows), to be
// split by the tool's own rules; nothing where it hands over the words already split.
std::optional<std::string> CommandLineText();
// Whether a byte of CommandLineText() starts a double-byte character of its code page.
bool IsCommandLineLeadByte(unsigned char byte);

// `path` made absolute against the current directory, with ".", ".." and repeated delimiters
// folded lexically (symbolic links are not resolved).
std::string FullPath(std::string_view path);
// An absolute path on a drive that is mapped to a network share, in its universal network form
// (\\server\share\...); any other path, or one whose form cannot be found, as it is.
std::string NetworkForm(const std::string& full_path);

// Shared libraries. Open returns null on failure; Symbol returns null for a missing name.
void* OpenSharedLibrary(const std::string& path);
void* SharedLibrarySymbol(void* library, const char* name);
void CloseSharedLibrary(void* library);
// The name under which a library of this system exports a stdcall function whose Windows
// export name is decorated_name ("_AdrOpenSampleSource@8"): that name itself on Windows, the
// plain name ("AdrOpenSampleSource") elsewhere.
std::string ExportName(std::string_view decorated_name);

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
// The error number of the last failed system call of this thread.
int LastError();

// First character of the user's numeric-locale decimal separator, all of its bytes (a
// character may take several), or "." when the locale gives none. Leaves the C locale in force.
std::string LocaleDecimalSeparator();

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
  bool IsOpen() const { return handle_ != -1; }
  // Positions at an absolute byte offset.
  bool Seek(std::int64_t offset);
  // Writes size bytes in one request; false on an error or a short write.
  bool Write(const void* data, std::size_t size);
  // Closes the file; false when the system reports an error. Closing a closed file is true.
  bool Close();

 private:
  std::intptr_t handle_ = -1;  // the system's descriptor or handle; -1 when closed
};

}  // namespace platform
