// The Windows side of the platform layer. Texts are UTF-8 inside the tool and UTF-16 at the
// system's wide calls, so that file names outside the ANSI code page (Cyrillic, Japanese) reach
// the tool, the file system and the console whole.
#include <windows.h>
#include <winnetwk.h>

#include <cstdlib>
#include <vector>

#include "platform.h"
#include "platform_windows_parts.h"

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

}  // namespace windows

using windows::Narrow;
using windows::Widen;

std::string ExecutablePath() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return {};
    if (length < buffer.size()) return Narrow(std::wstring_view(buffer.data(), length));
    if (buffer.size() >= 32768) return {};  // the longest path the system has
    buffer.resize(buffer.size() * 2);
  }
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

void* OpenSharedLibrary(const std::string& path) {
  // A library that cannot be loaded must fail quietly, not stop the run with a dialog box.
  DWORD previous_mode = 0;
  SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previous_mode);
  HMODULE module = LoadLibraryW(Widen(path).c_str());
  SetThreadErrorMode(previous_mode, nullptr);
  return reinterpret_cast<void*>(module);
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

bool StandardOutputIsTerminal() {
  return IsConsole(GetStdHandle(STD_OUTPUT_HANDLE));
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

int LastError() {
  return static_cast<int>(GetLastError());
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

OutputFile::~OutputFile() {
  Close();
}

bool OutputFile::Open(const std::string& path) {
  Close();
  HANDLE handle = CreateFileW(Widen(path).c_str(), GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  handle_ = reinterpret_cast<std::intptr_t>(handle);
  return true;
}

bool OutputFile::Seek(std::int64_t offset) {
  if (handle_ == -1) return false;
  LARGE_INTEGER distance;
  distance.QuadPart = offset;
  return SetFilePointerEx(reinterpret_cast<HANDLE>(handle_), distance, nullptr, FILE_BEGIN) != 0;
}

bool OutputFile::Write(const void* data, std::size_t size) {
  if (handle_ == -1) return false;
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    DWORD written = 0;
    DWORD chunk = static_cast<DWORD>(size < (DWORD{1} << 30) ? size : (DWORD{1} << 30));
    if (!WriteFile(reinterpret_cast<HANDLE>(handle_), bytes, chunk, &written, nullptr)) {
      return false;
    }
    if (written == 0) return false;
    bytes += written;
    size -= written;
  }
  return true;
}

bool OutputFile::Close() {
  if (handle_ == -1) return true;
  BOOL closed = CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = -1;
  return closed != 0;
}

}  // namespace platform
