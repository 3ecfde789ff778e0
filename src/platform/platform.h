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
// The loader's own text for why the last OpenSharedLibrary of this thread failed (it names a
// missing dependency where the loader does); empty when it gave none.
std::string SharedLibraryOpenError();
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
bool StandardErrorIsTerminal();
// Writes all of data to standard output. Returns 0, or the system's error number.
int WriteStandardOutput(const char* data, std::size_t size);
// Best effort: standard error has nowhere to report its own failure.
void WriteStandardError(std::string_view text);
// Text for a system error number.
std::string ErrorText(int error_number);

// First character of the user's numeric-locale decimal separator, all of its bytes (a
// character may take several), or "." when the locale gives none. Leaves the C locale in force.
std::string LocaleDecimalSeparator();

// length zero bytes, released with std::free; null when memory is exhausted. Large blocks
// (whole tracks) are backed by huge pages where the system offers them, and take their pages
// as they are first written.
void* AllocateZeroed(std::size_t length);

// Bytes of memory the process can use: the least of the machine's physical memory, the
// process's address space (a 32-bit process's, or what ulimit -v sets) and, on Linux, the memory
// limit of its control group and of the groups above it (what a container's limit sets), on
// Windows the memory limits of the job object it runs in; 0 when unknown.
std::uint64_t UsableMemoryBytes();
#if defined(__linux__)
// UsableMemoryBytes with the control groups that cgroup_file (as /proc/self/cgroup) names, their
// hierarchies where mountinfo_file (as /proc/self/mountinfo) mounts them, or where it cannot be
// read under mount_root (as /sys/fs/cgroup).
std::uint64_t UsableMemoryBytesUnder(const char* cgroup_file, const char* mountinfo_file,
                                     const char* mount_root);
#endif
// Makes the folder path and every missing folder above it. Returns 0 (also when it is already a
// folder), or the system's error number.
int MakeFolders(const std::string& path);
// A full path (FullPath) in the form in which two names of one file compare equal where the
// file system ignores letter case (Windows); the path itself elsewhere.
std::string FileNameKey(const std::string& full_path);
// Reads all of standard input into text. Returns 0, or the system's error number.
int ReadStandardInput(std::string& text);

// Whether the console is this program's own: a window the system opened for it when it was
// started from a shortcut or by dropping files on it, which closes when the program ends (the
// console holds no other process, standard input and output are that console, and it has a
// window: a console opened out of sight, for a program started hidden, has none that anyone
// could press a key in). Never on systems without such windows.
bool ConsoleIsOwnWindow();
// Waits until a key is pressed on the console (after "Press a key to close this window.").
void WaitForKeyPress();

// Whether two names lead to one file: the same device and file, through hard and symbolic
// links alike. False when either cannot be found.
bool SameFile(const std::string& path_a, const std::string& path_b);

// What an existing name holds, read without changing it (symbolic links followed).
struct TFileStart {
  bool Exists = false;
  bool IsRegular = false;  // a regular file: not a folder, a device or a FIFO
  bool IsDirectory = false;
  bool IsPipe = false;     // a FIFO or a pipe (never opened: it would wait or lose bytes)
  bool Readable = false;   // a regular file whose first bytes could be read
  std::uint64_t Size = 0;  // of a regular file
  std::string Bytes;       // its first bytes, up to the count asked for
  int Error = 0;           // the system's error number for finding, opening or reading it
};
TFileStart ReadFileStart(const std::string& path, std::size_t count);

// The XA file, written so that nothing is lost when writing fails. Where the name is a regular
// file or does not exist yet, the data goes to a new file of a unique name in the same folder,
// which Commit puts in place of the old one (a symbolic link's target) only when every write
// and the close succeeded; until then the old file stays exactly as it was, and an interrupted
// or failed run removes the new file. A name that is not a regular file (a device, a FIFO) is
// written in place. Shared with other processes while open.
class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // Discards what Commit did not put in place.
  ~OutputFile();

  // Creates the new file (or opens a device in place). False for a missing or read-only
  // folder, a read-only or locked file, a folder of that name, an invalid name.
  bool Open(const std::string& path);
  // Reserves size bytes of disk for the new file without changing its length, so that a disk
  // without that room fails now rather than after a long run. True also where the file system
  // cannot reserve (the writes then find out, as ever) and for a device written in place;
  // false, with the error noted, when the disk lacks the room.
  bool Reserve(std::int64_t size);
  // Writes size bytes in one request; false on an error or a short write.
  bool Write(const void* data, std::size_t size);
  // Flushes the new file to the disk, closes it and puts it in place of the old (then flushes
  // the folder, where the system has folders to flush); false when the flush, the close or the
  // replacement fails, and then the new file is gone and the old one untouched.
  bool Commit();
  // Closes the file and removes the new one; the old file stays as it was.
  void Discard();
  // The system's error number of the first failed Open, Reserve, Write or Commit, or 0.
  int Error() const { return error_; }

 private:
  bool OpenNew(const std::string& path);
  void NoteError(int error_number) {
    if (error_ == 0) error_ = error_number;
  }

  std::intptr_t handle_ = -1;  // the system's descriptor or handle; -1 when closed
  std::intptr_t folder_ = -1;  // the folder's descriptor while a new file is written (POSIX)
  int pending_ = -1;           // its slot among the files a cleanup removes; -1 when none
  std::string new_name_;       // the new file while it is written; empty when in place
  std::string final_name_;     // the name it takes
  int error_ = 0;
};

// A regular file opened for reading, shared with other processes.
class InputFile {
 public:
  InputFile() = default;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  // False also for a folder or anything else that is not a regular file.
  bool Open(const std::string& path);
  // Its length in bytes when it was opened.
  std::int64_t Size() const { return size_; }
  // Reads exactly size bytes from an absolute byte offset; false on an error or an early end.
  bool ReadAt(std::int64_t offset, void* data, std::size_t size);
  // The system's error number of the last failed ReadAt; 0 when it met the end of the file.
  int ReadError() const { return read_error_; }
  void Close();

 private:
  std::intptr_t handle_ = -1;  // the system's descriptor or handle; -1 when closed
  std::int64_t size_ = 0;
  int read_error_ = 0;
};

}  // namespace platform
