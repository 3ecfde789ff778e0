#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <vector>

#include "platform.h"

namespace platform {

std::string ExecutablePath() {
  std::vector<char> buffer(4096);
  for (;;) {
    ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) return {};
    if (static_cast<std::size_t>(length) < buffer.size()) {
      return std::string(buffer.data(), static_cast<std::size_t>(length));
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::optional<std::string> CommandLineText() {
  return std::nullopt;
}

bool IsCommandLineLeadByte(unsigned char) {
  return false;
}

namespace {

std::string CurrentDirectory() {
  std::vector<char> buffer(4096);
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return "/";
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

// Writes all of size bytes; the system may take a large request in parts. Returns 0 or the
// system's error number.
int WriteAll(int fd, const void* data, std::size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t written = write(fd, bytes, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (written == 0) return EIO;
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return 0;
}

}  // namespace

std::string FullPath(std::string_view path) {
  std::string absolute;
  if (path.empty() || path.front() != '/') {
    absolute = CurrentDirectory();
    absolute += '/';
  }
  absolute += path;

  // Fold ".", ".." and repeated "/" lexically; ".." above the root stays at the root.
  std::vector<std::string_view> parts;
  std::string_view rest = absolute;
  while (!rest.empty()) {
    std::size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string folded;
  for (std::string_view part : parts) {
    folded += '/';
    folded += part;
  }
  if (folded.empty() || absolute.back() == '/') folded += '/';
  return folded;
}

// Linux has no network form of a path.
std::string NetworkForm(const std::string& full_path) {
  return full_path;
}

void* OpenSharedLibrary(const std::string& path) {
  return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* SharedLibrarySymbol(void* library, const char* name) {
  return dlsym(library, name);
}

void CloseSharedLibrary(void* library) {
  dlclose(library);
}

std::string ExportName(std::string_view decorated_name) {
  std::string_view name = decorated_name;
  if (name.starts_with('_')) name.remove_prefix(1);
  return std::string(name.substr(0, name.find('@')));
}

void ReserveStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // Opened without write access, so that writes to a closed standard output still fail.
    int placeholder = open("/dev/null", O_RDONLY);
    if (placeholder >= 0 && placeholder != fd) {
      dup2(placeholder, fd);
      close(placeholder);
    }
  }
}

void IgnoreBrokenPipe() {
  std::signal(SIGPIPE, SIG_IGN);
}

bool StandardOutputIsTerminal() {
  return isatty(1) == 1;
}

int WriteStandardOutput(const char* data, std::size_t size) {
  return WriteAll(1, data, size);
}

void WriteStandardError(std::string_view text) {
  WriteAll(2, text.data(), text.size());
}

std::string ErrorText(int error_number) {
  return std::strerror(error_number);
}

int LastError() {
  return errno;
}

std::string LocaleDecimalSeparator() {
  std::string separator = ".";
  if (std::setlocale(LC_NUMERIC, "") != nullptr) {
    const std::lconv* conventions = std::localeconv();
    if (conventions != nullptr && conventions->decimal_point != nullptr &&
        conventions->decimal_point[0] != '\0') {
      const char* point = conventions->decimal_point;
      // The text is in the locale's character set, where one character may take several bytes
      // (Pashto's U+066B is two in UTF-8). Its length is asked in that set; an invalid sequence
      // counts as one byte.
      const char* ctype = std::setlocale(LC_CTYPE, nullptr);
      std::string saved_ctype = ctype != nullptr ? ctype : "C";
      std::setlocale(LC_CTYPE, std::setlocale(LC_NUMERIC, nullptr));
      std::mbstate_t state{};
      std::size_t length = std::mbrlen(point, std::strlen(point), &state);
      std::setlocale(LC_CTYPE, saved_ctype.c_str());
      if (length == 0 || length > std::strlen(point)) length = 1;
      separator.assign(point, length);
    }
  }
  std::setlocale(LC_NUMERIC, "C");
  return separator;
}

void* AllocateZeroed(std::size_t length) {
  // A whole track is tens or hundreds of MiB. In 4 KiB pages the first touch of each page costs
  // more than the read that fills it; in 2 MiB pages the buffer is taken in a few dozen faults.
  constexpr std::size_t kLargeBlock = std::size_t{4} << 20;
  constexpr std::size_t kHugePage = std::size_t{2} << 20;
  if (length < kLargeBlock) return std::calloc(length, 1);
  void* memory = nullptr;
  if (posix_memalign(&memory, kHugePage, length) != 0) return nullptr;
  madvise(memory, length, MADV_HUGEPAGE);  // advice only: the block works without it
  std::memset(memory, 0, length);
  return memory;
}

OutputFile::~OutputFile() {
  Close();
}

bool OutputFile::Open(const std::string& path) {
  Close();
  handle_ = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (handle_ < 0) {
    handle_ = -1;
    return false;
  }
  // A directory or other non-regular target opens on some systems; it is no XA file.
  struct stat info {};
  if (fstat(static_cast<int>(handle_), &info) != 0 || S_ISDIR(info.st_mode)) {
    Close();
    return false;
  }
  return true;
}

bool OutputFile::Seek(std::int64_t offset) {
  if (handle_ < 0) return false;
  return lseek(static_cast<int>(handle_), static_cast<off_t>(offset), SEEK_SET) ==
         static_cast<off_t>(offset);
}

bool OutputFile::Write(const void* data, std::size_t size) {
  return handle_ >= 0 && WriteAll(static_cast<int>(handle_), data, size) == 0;
}

bool OutputFile::Close() {
  if (handle_ < 0) return true;
  int result = close(static_cast<int>(handle_));
  handle_ = -1;
  return result == 0;
}

}  // namespace platform
