// The Windows side of the platform layer. Texts are UTF-8 inside the tool and UTF-16 at the
// system's wide calls, so that file names outside the ANSI code page (Cyrillic, Japanese) reach
// the tool, the file system and the console whole.
#include <windows.h>
#include <winnetwk.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

#include "platform/platform.h"
#include "platform/platform_windows_parts.h"

namespace platform {

namespace windows {

std::wstring Widen(std::string_view text) {
  if (text.empty()) return {};
  int length =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length > 0 ? length : 0), L'\0');
  if (length > 0) {
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                        length);
  }
  return wide;
}

std::string Narrow(std::wstring_view text) {
  if (text.empty()) return {};
  int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                   0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
  if (length > 0) {
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(),
                        length, nullptr, nullptr);
  }
  return narrow;
}

bool IsLeadByteOfCodePage(unsigned code_page, unsigned char byte) {
  return IsDBCSLeadByteEx(code_page, byte) != 0;
}

bool ConsoleHoldsOnlyThisProcess(ConsoleProcessListQuery query) {
  // A console opened for a command prompt holds the prompt too; one opened for this program,
  // only this program.
  DWORD processes[2] = {0, 0};
  return query(processes, 2) == 1;
}

std::string NetworkFormWith(const std::string& full_path, UniversalNameQuery query) {
  // Only a path that starts with a drive letter and a colon can lie on a mapped drive.
  if (full_path.size() < 2 || full_path[1] != ':') return full_path;
  std::wstring wide = Widen(full_path);
  std::vector<unsigned char> buffer(1024);
  for (int attempt = 0; attempt < 2; ++attempt) {
    DWORD size = static_cast<DWORD>(buffer.size());
    DWORD result = query(wide.c_str(), UNIVERSAL_NAME_INFO_LEVEL, buffer.data(), &size);
    if (result == NO_ERROR) {
      const auto* info = reinterpret_cast<const UNIVERSAL_NAME_INFOW*>(buffer.data());
      if (info->lpUniversalName == nullptr) return full_path;
      return Narrow(info->lpUniversalName);
    }
    if (result != ERROR_MORE_DATA || size <= buffer.size()) break;
    buffer.resize(size);
  }
  // Not a network drive, or no answer: the absolute path is kept.
  return full_path;
}

std::string ExecutablePathWith(ModuleFileNameQuery query) {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    DWORD length = query(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return {};
    if (length < buffer.size()) return Narrow(std::wstring_view(buffer.data(), length));
    // A path cut at the buffer's end: a longer buffer, up to the longest path the system has.
    if (buffer.size() >= 32768) return {};
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace windows

using windows::Narrow;
using windows::Widen;

std::string ExecutablePath() {
  return windows::ExecutablePathWith(GetModuleFileNameW);
}

std::optional<std::string> CommandLineText() {
  const wchar_t* text = GetCommandLineW();
  return Narrow(text != nullptr ? text : L"");
}

// The text is UTF-8, whose multi-byte characters never hold a byte below 128: no byte of it
// starts a double-byte character.
bool IsCommandLineLeadByte(unsigned char byte) {
  return windows::IsLeadByteOfCodePage(CP_UTF8, byte);
}

std::string FullPath(std::string_view path) {
  std::wstring wide = Widen(path);
  DWORD length = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (length == 0) return std::string(path);
  std::vector<wchar_t> buffer(length);
  length =
      GetFullPathNameW(wide.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
  if (length == 0 || length >= buffer.size()) return std::string(path);
  return Narrow(std::wstring_view(buffer.data(), length));
}

std::string NetworkForm(const std::string& full_path) {
  return windows::NetworkFormWith(full_path, WNetGetUniversalNameW);
}

namespace {
thread_local DWORD LastOpenError = 0;
}  // namespace

void* OpenSharedLibrary(const std::string& path) {
  // A library that cannot be loaded must fail quietly, not stop the run with a dialog box.
  DWORD previous_mode = 0;
  SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previous_mode);
  HMODULE module = LoadLibraryW(Widen(path).c_str());
  LastOpenError = module == nullptr ? GetLastError() : 0;
  SetThreadErrorMode(previous_mode, nullptr);
  return reinterpret_cast<void*>(module);
}

std::string SharedLibraryOpenError() {
  return LastOpenError != 0 ? ErrorText(static_cast<int>(LastOpenError)) : std::string();
}

void* SharedLibrarySymbol(void* library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void CloseSharedLibrary(void* library) {
  FreeLibrary(static_cast<HMODULE>(library));
}

std::string ExportName(std::string_view decorated_name) {
  return std::string(decorated_name);
}

// A handle of the system is never handed out again as a standard stream: nothing to reserve.
void ReserveStandardStreams() {}

// A write to a pipe whose reader is gone fails with an error; there is no signal.
void IgnoreBrokenPipe() {}

namespace {

bool IsConsole(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

// Writes all of size bytes to a standard handle: as characters to a console, which shows UTF-16,
// and as the bytes themselves to a file or a pipe. Returns 0 or the system's error number.
int WriteStandardHandle(DWORD which, const char* data, std::size_t size) {
  HANDLE handle = GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return ERROR_INVALID_HANDLE;
  if (size == 0) return 0;
  if (IsConsole(handle)) {
    std::wstring wide = Widen(std::string_view(data, size));
    const wchar_t* rest = wide.data();
    std::size_t left = wide.size();
    while (left > 0) {
      DWORD written = 0;
      DWORD chunk = static_cast<DWORD>(left < 16384 ? left : 16384);
      if (!WriteConsoleW(handle, rest, chunk, &written, nullptr))
        return static_cast<int>(GetLastError());
      if (written == 0) return ERROR_WRITE_FAULT;
      rest += written;
      left -= written;
    }
    return 0;
  }
  while (size > 0) {
    DWORD written = 0;
    DWORD chunk = static_cast<DWORD>(size < (DWORD{1} << 30) ? size : (DWORD{1} << 30));
    if (!WriteFile(handle, data, chunk, &written, nullptr)) return static_cast<int>(GetLastError());
    if (written == 0) return ERROR_WRITE_FAULT;
    data += written;
    size -= written;
  }
  return 0;
}

}  // namespace

bool StandardErrorIsTerminal() {
  return IsConsole(GetStdHandle(STD_ERROR_HANDLE));
}

int WriteStandardOutput(const char* data, std::size_t size) {
  return WriteStandardHandle(STD_OUTPUT_HANDLE, data, size);
}

void WriteStandardError(std::string_view text) {
  WriteStandardHandle(STD_ERROR_HANDLE, text.data(), text.size());
}

std::string ErrorText(int error_number) {
  wchar_t* text = nullptr;
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(error_number), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message;
  if (length > 0 && text != nullptr) message = Narrow(std::wstring_view(text, length));
  if (text != nullptr) LocalFree(text);
  // The system's texts end with a full stop and a line end; the report adds its own.
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.')) {
    message.pop_back();
  }
  if (message.empty()) message = "error " + std::to_string(error_number);
  return message;
}

std::string LocaleDecimalSeparator() {
  wchar_t separator[8] = {};
  int length = GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, separator, 8);
  if (length <= 1) return ".";
  // The first character: one UTF-16 unit, or two for a character beyond the basic plane.
  std::size_t units = IS_HIGH_SURROGATE(separator[0]) && IS_LOW_SURROGATE(separator[1]) ? 2 : 1;
  return Narrow(std::wstring_view(separator, units));
}

void* AllocateZeroed(std::size_t length) {
  return std::calloc(length, 1);
}

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// What a name leads to, opened without read or write access; links and junctions followed.
HANDLE OpenForAttributes(const std::wstring& path) {
  return CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

}  // namespace

namespace windows {

namespace {

// The least positive of two figures, 0 being none.
std::uint64_t LeastKnown(std::uint64_t a, std::uint64_t b) {
  if (a == 0) return b;
  return b == 0 || a < b ? a : b;
}

std::uint64_t MachineMemoryBytes() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (GlobalMemoryStatusEx(&status) == 0) return 0;
  // A 32-bit process has 2 or 4 GiB of addresses, whatever the machine holds.
  return LeastKnown(status.ullTotalPhys, status.ullTotalVirtual);
}

// The least of the memory limits the process's job sets (committed memory, of this process and
// of all the job's processes together); 0 for none.
std::uint64_t JobMemoryLimitBytes(JobInformationQuery query) {
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  if (query(nullptr, JobObjectExtendedLimitInformation, &limits, sizeof limits, nullptr) == 0) {
    return 0;
  }
  const DWORD flags = limits.BasicLimitInformation.LimitFlags;
  std::uint64_t least = 0;
  if ((flags & JOB_OBJECT_LIMIT_PROCESS_MEMORY) != 0) least = limits.ProcessMemoryLimit;
  if ((flags & JOB_OBJECT_LIMIT_JOB_MEMORY) != 0) {
    least = LeastKnown(least, limits.JobMemoryLimit);
  }
  return least;
}

}  // namespace

std::uint64_t UsableMemoryBytesWith(JobInformationQuery query) {
  return LeastKnown(MachineMemoryBytes(), JobMemoryLimitBytes(query));
}

}  // namespace windows

std::uint64_t UsableMemoryBytes() {
  return windows::UsableMemoryBytesWith(QueryInformationJobObject);
}

int MakeFolders(const std::string& path) {
  const std::wstring wide = Widen(path);
  if (wide.empty()) return ERROR_PATH_NOT_FOUND;
  // Each folder on the way, from the top. A drive or a share on the way cannot be made and is
  // passed; a folder that cannot be made shows at the end.
  for (std::size_t end = wide.find_first_of(L"\\/", 1); end != std::wstring::npos;
       end = wide.find_first_of(L"\\/", end + 1)) {
    CreateDirectoryW(wide.substr(0, end).c_str(), nullptr);
  }
  if (CreateDirectoryW(wide.c_str(), nullptr) == 0) {
    const DWORD error = GetLastError();
    if (error != ERROR_ALREADY_EXISTS) return static_cast<int>(error);
  }
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return static_cast<int>(GetLastError());
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? 0 : ERROR_DIRECTORY;
}

std::string FileNameKey(const std::string& full_path) {
  std::wstring wide = Widen(full_path);
  if (!wide.empty()) CharUpperBuffW(wide.data(), static_cast<DWORD>(wide.size()));
  return Narrow(wide);
}

int ReadStandardInput(std::string& text) {
  text.clear();
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  char buffer[65536];
  for (;;) {
    DWORD got = 0;
    if (ReadFile(input, buffer, sizeof buffer, &got, nullptr) == 0) {
      const DWORD error = GetLastError();
      // A pipe whose writer has closed it has simply ended.
      return error == ERROR_BROKEN_PIPE ? 0 : static_cast<int>(error);
    }
    if (got == 0) return 0;
    text.append(buffer, got);
  }
}

bool ConsoleIsOwnWindow() {
  return IsConsole(GetStdHandle(STD_INPUT_HANDLE)) && IsConsole(GetStdHandle(STD_OUTPUT_HANDLE)) &&
         GetConsoleWindow() != nullptr &&
         windows::ConsoleHoldsOnlyThisProcess(GetConsoleProcessList);
}

void WaitForKeyPress() {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  FlushConsoleInputBuffer(input);
  for (;;) {
    INPUT_RECORD record{};
    DWORD got = 0;
    if (ReadConsoleInputW(input, &record, 1, &got) == 0 || got == 0) return;
    if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown) return;
  }
}

bool SameFile(const std::string& path_a, const std::string& path_b) {
  auto identify = [](const std::string& path, BY_HANDLE_FILE_INFORMATION& info) {
    if (path.empty()) return false;
    HANDLE handle = OpenForAttributes(Widen(path));
    if (handle == INVALID_HANDLE_VALUE) return false;
    BOOL known = GetFileInformationByHandle(handle, &info);
    CloseHandle(handle);
    return known != 0;
  };
  BY_HANDLE_FILE_INFORMATION a{};
  BY_HANDLE_FILE_INFORMATION b{};
  return identify(path_a, a) && identify(path_b, b) &&
         a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

TFileStart ReadFileStart(const std::string& path, std::size_t count) {
  TFileStart start;
  if (path.empty()) return start;
  const std::wstring wide = Widen(path);
  HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  const bool readable = handle != INVALID_HANDLE_VALUE;
  // Why it cannot be read, when it can still be looked at (no access).
  if (!readable) start.Error = static_cast<int>(GetLastError());
  if (!readable) handle = OpenForAttributes(wide);
  if (handle == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    start.Error = static_cast<int>(error);
    start.Exists = error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND &&
                   error != ERROR_INVALID_NAME;
    return start;
  }
  start.Exists = true;
  BY_HANDLE_FILE_INFORMATION info{};
  const DWORD type = GetFileType(handle);
  start.IsPipe = type == FILE_TYPE_PIPE;
  const bool known = type == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &info);
  start.IsDirectory = known && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (start.IsDirectory) start.Error = 0;  // a folder is said to be one, not to be locked
  if (known && !start.IsDirectory) {
    start.IsRegular = true;
    start.Size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    if (readable) {
      std::string bytes(count, '\0');
      std::size_t got = 0;
      bool ok = true;
      while (got < count) {
        DWORD read = 0;
        if (!ReadFile(handle, bytes.data() + got, static_cast<DWORD>(count - got), &read,
                      nullptr)) {
          ok = false;
          start.Error = static_cast<int>(GetLastError());
          break;
        }
        if (read == 0) break;
        got += read;
      }
      bytes.resize(got);
      start.Readable = ok;
      if (ok) start.Bytes = std::move(bytes);
    }
  }
  CloseHandle(handle);
  return start;
}

namespace {

// The new files that an interrupted run must not leave behind, where the console's break
// handler (which runs on a thread of its own) can reach them: every file being written, as the
// jobs of a batch write several at once. A file is made, renamed and removed under the lock, so
// a cleanup sees each one either before it exists or as a name to remove.
struct TPendingFiles {
  std::mutex Lock;
  std::vector<std::wstring> Names;
  bool CleanupStarted = false;  // from then on no new file is made
};
// Never destroyed: the break handler may run while the process ends.
TPendingFiles& Pending() {
  static TPendingFiles* pending = new TPendingFiles;
  return *pending;
}

// Characters of the XA name kept in the new file's name, so that it stays within a name's limit.
constexpr std::size_t kKeptNameUnits = 200;

void RemovePendingFiles() {
  TPendingFiles& pending = Pending();
  std::lock_guard<std::mutex> guard(pending.Lock);
  pending.CleanupStarted = true;
  // Opened with delete sharing, a file goes when the last handle to it closes, at the latest
  // when the process ends.
  for (const std::wstring& name : pending.Names) DeleteFileW(name.c_str());
  pending.Names.clear();
}

// Forgets name, whose file has been renamed or removed; called with the lock held.
void ForgetPendingFile(TPendingFiles& pending, const std::wstring& name) {
  for (std::size_t i = 0; i < pending.Names.size(); ++i) {
    if (pending.Names[i] == name) {
      pending.Names.erase(pending.Names.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
  }
}

BOOL WINAPI RemovePendingFileOnBreak(DWORD) {
  RemovePendingFiles();
  return FALSE;  // the next handler, in the end the system's, ends the process as before
}

void InstallCleanup() {
  static std::once_flag installed;
  std::call_once(installed, [] {
    std::atexit(RemovePendingFiles);  // a run-time error ends the run through exit()
    SetConsoleCtrlHandler(RemovePendingFileOnBreak, TRUE);
  });
}

// The path the system resolved for an open file: a link's or junction's target.
std::wstring FinalPath(HANDLE handle) {
  DWORD length = GetFinalPathNameByHandleW(handle, nullptr, 0, FILE_NAME_NORMALIZED);
  if (length == 0) return {};
  std::wstring path(length, L'\0');
  DWORD written = GetFinalPathNameByHandleW(handle, path.data(), length, FILE_NAME_NORMALIZED);
  if (written == 0 || written >= length) return {};
  path.resize(written);
  return path;
}

// A name no other file has yet, from the XA name, for the new file beside it.
std::wstring NewFileName(const std::wstring& folder, const std::wstring& base) {
  static const wchar_t kLetters[] =
      L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  static std::atomic<unsigned> counter{0};
  LARGE_INTEGER now{};
  QueryPerformanceCounter(&now);
  unsigned long long mix = (static_cast<unsigned long long>(now.QuadPart) * 2654435761u) ^
                           (static_cast<unsigned long long>(GetCurrentProcessId()) << 20) ^
                           ++counter;
  std::wstring name = folder;
  name += L'.';
  name.append(base, 0, kKeptNameUnits);
  name += L".xapack-";
  for (int i = 0; i < 6; ++i) {
    mix = mix * 6364136223846793005ull + 1442695040888963407ull;
    name += kLetters[(mix >> 33) % (sizeof kLetters / sizeof kLetters[0] - 1)];
  }
  return name;
}

}  // namespace

OutputFile::~OutputFile() {
  Discard();
}

bool OutputFile::Open(const std::string& path) {
  error_ = 0;
  SetLastError(0);
  if (OpenNew(path)) return true;
  // A folder, a read-only file or a locked one is refused without a failed call: no access.
  const DWORD error = GetLastError();
  NoteError(static_cast<int>(error != 0 ? error : ERROR_ACCESS_DENIED));
  return false;
}

// Every way out with false leaves the cause in the thread's last error, or none for no access.
bool OutputFile::OpenNew(const std::string& path) {
  Discard();
  std::wstring target = Widen(path);
  if (target.empty()) return false;
  DWORD attributes = FILE_ATTRIBUTE_NORMAL;
  HANDLE existing = OpenForAttributes(target);
  if (existing == INVALID_HANDLE_VALUE) {
    if (GetLastError() != ERROR_FILE_NOT_FOUND) return false;  // a missing folder among others
  } else {
    // A type that cannot be read is a failure, not a device: a device is written in place.
    SetLastError(NO_ERROR);
    const DWORD type = GetFileType(existing);
    if (type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) {
      const DWORD error = GetLastError();
      CloseHandle(existing);
      SetLastError(error);
      return false;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const bool disk_file = type == FILE_TYPE_DISK;
    const bool known = GetFileInformationByHandle(existing, &info) != 0;
    DWORD look_error = known ? NO_ERROR : GetLastError();
    std::wstring final_path = disk_file ? FinalPath(existing) : std::wstring();
    if (look_error == NO_ERROR && disk_file && final_path.empty()) look_error = GetLastError();
    CloseHandle(existing);
    if (!disk_file) {
      // A device or a pipe: nothing is ever renamed over it.
      HANDLE handle = CreateFileW(target.c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
      if (handle == INVALID_HANDLE_VALUE) return false;
      handle_ = reinterpret_cast<std::intptr_t>(handle);
      return true;
    }
    // A file that cannot be looked at fails for the system's reason. A folder, a read-only file,
    // or a file another program holds locked cannot be written, as when it was opened for
    // writing.
    if (!known || final_path.empty() ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) {
      SetLastError(look_error != NO_ERROR ? look_error : ERROR_ACCESS_DENIED);
      return false;
    }
    HANDLE probe = CreateFileW(final_path.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe == INVALID_HANDLE_VALUE) return false;
    CloseHandle(probe);
    constexpr DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                            FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    if ((info.dwFileAttributes & kKept) != 0) attributes = info.dwFileAttributes & kKept;
    target = final_path;
  }

  const std::size_t split = target.find_last_of(L"\\/:");
  const std::wstring folder = split == std::wstring::npos ? L"" : target.substr(0, split + 1);
  const std::wstring base = split == std::wstring::npos ? target : target.substr(split + 1);
  if (base.empty()) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  InstallCleanup();
  HANDLE handle = INVALID_HANDLE_VALUE;
  std::wstring name;
  TPendingFiles& pending = Pending();
  for (int attempt = 0; attempt < 100 && handle == INVALID_HANDLE_VALUE; ++attempt) {
    name = NewFileName(folder, base);
    std::lock_guard<std::mutex> guard(pending.Lock);
    if (pending.CleanupStarted) {
      SetLastError(ERROR_OPERATION_ABORTED);
      return false;
    }
    handle = CreateFileW(name.c_str(), GENERIC_WRITE | DELETE, kShareAll, nullptr, CREATE_NEW,
                         attributes, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      DWORD error = GetLastError();
      if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return false;
      continue;
    }
    // The names are kept before the file is given over, so that running out of memory here
    // leaves no file behind.
    try {
      new_name_ = Narrow(name);
      final_name_ = Narrow(target);
      pending.Names.push_back(name);
    } catch (const std::bad_alloc&) {
      CloseHandle(handle);
      DeleteFileW(name.c_str());
      new_name_.clear();
      final_name_.clear();
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return false;
    }
  }
  if (handle == INVALID_HANDLE_VALUE) return false;
  handle_ = reinterpret_cast<std::intptr_t>(handle);
  return true;
}

bool OutputFile::Reserve(std::int64_t size) {
  if (handle_ == -1) return false;
  if (new_name_.empty() || size <= 0) return true;  // a device or a pipe, written in place
  // The allocation, not the end of the file: its length stays what is written.
  FILE_ALLOCATION_INFO allocation{};
  allocation.AllocationSize.QuadPart = size;
  if (SetFileInformationByHandle(reinterpret_cast<HANDLE>(handle_), FileAllocationInfo, &allocation,
                                 sizeof allocation) != 0) {
    return true;
  }
  const DWORD error = GetLastError();
  if (error != ERROR_DISK_FULL && error != ERROR_HANDLE_DISK_FULL) return true;  // cannot reserve
  NoteError(static_cast<int>(error));
  return false;
}

bool OutputFile::Write(const void* data, std::size_t size) {
  if (handle_ == -1) return false;
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    DWORD written = 0;
    DWORD chunk = static_cast<DWORD>(size < (DWORD{1} << 30) ? size : (DWORD{1} << 30));
    if (!WriteFile(reinterpret_cast<HANDLE>(handle_), bytes, chunk, &written, nullptr)) {
      NoteError(static_cast<int>(GetLastError()));
      return false;
    }
    if (written == 0) {
      NoteError(ERROR_WRITE_FAULT);
      return false;
    }
    bytes += written;
    size -= written;
  }
  return true;
}

bool OutputFile::Commit() {
  if (handle_ == -1) return false;
  // The new file's bytes reach the disk before its name replaces the old file's, so that a
  // power cut leaves one of the two whole (the move itself is written through). A device or
  // pipe written in place has nothing to flush.
  bool ok = true;
  if (!new_name_.empty() && FlushFileBuffers(reinterpret_cast<HANDLE>(handle_)) == 0) {
    ok = false;
    NoteError(static_cast<int>(GetLastError()));
  }
  if (CloseHandle(reinterpret_cast<HANDLE>(handle_)) == 0 && ok) {
    ok = false;
    NoteError(static_cast<int>(GetLastError()));
  }
  handle_ = -1;
  if (new_name_.empty()) return ok;
  if (ok) {
    const std::wstring new_name = Widen(new_name_);
    TPendingFiles& pending = Pending();
    std::lock_guard<std::mutex> guard(pending.Lock);
    // After a cleanup the new file is gone, and the old one stays.
    ok = !pending.CleanupStarted &&
         MoveFileExW(new_name.c_str(), Widen(final_name_).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    if (ok) {
      ForgetPendingFile(pending, new_name);
      new_name_.clear();
      final_name_.clear();
    } else {
      NoteError(
          static_cast<int>(pending.CleanupStarted ? ERROR_OPERATION_ABORTED : GetLastError()));
    }
  }
  Discard();
  return ok;
}

void OutputFile::Discard() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = -1;
  if (new_name_.empty()) return;
  std::wstring new_name;
  try {
    new_name = Widen(new_name_);
  } catch (const std::bad_alloc&) {
    // Called from the destructor too, so nothing may escape: the name stays pending, and the
    // cleanup at exit removes the file.
    new_name_.clear();
    final_name_.clear();
    return;
  }
  {
    TPendingFiles& pending = Pending();
    std::lock_guard<std::mutex> guard(pending.Lock);
    if (!pending.CleanupStarted) DeleteFileW(new_name.c_str());
    ForgetPendingFile(pending, new_name);
  }
  new_name_.clear();
  final_name_.clear();
}

InputFile::~InputFile() {
  Close();
}

bool InputFile::Open(const std::string& path) {
  Close();
  HANDLE handle = CreateFileW(Widen(path).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size;
  // A folder does not open this way; a device or pipe has no disk file type.
  if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileSizeEx(handle, &size)) {
    CloseHandle(handle);
    return false;
  }
  handle_ = reinterpret_cast<std::intptr_t>(handle);
  size_ = size.QuadPart;
  return true;
}

bool InputFile::ReadAt(std::int64_t offset, void* data, std::size_t size) {
  read_error_ = 0;
  if (handle_ == -1 || offset < 0) {
    read_error_ = ERROR_INVALID_PARAMETER;
    return false;
  }
  char* bytes = static_cast<char*>(data);
  while (size > 0) {
    OVERLAPPED position{};
    position.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset));
    position.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
    DWORD got = 0;
    DWORD chunk = static_cast<DWORD>(size < (DWORD{1} << 30) ? size : (DWORD{1} << 30));
    if (!ReadFile(reinterpret_cast<HANDLE>(handle_), bytes, chunk, &got, &position)) {
      const DWORD error = GetLastError();
      // Reading past the end is an early end, as on POSIX.
      if (error != ERROR_HANDLE_EOF) read_error_ = static_cast<int>(error);
      return false;
    }
    if (got == 0) return false;
    bytes += got;
    offset += got;
    size -= got;
  }
  return true;
}

void InputFile::Close() {
  if (handle_ == -1) return;
  CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = -1;
  size_ = 0;
}

}  // namespace platform
