/*
 * The executable's path yields a directory, the directory an absolute library path, and that path
 * goes to the system's loader. One failure text is shared by the open and the entry-point lookups
 * after it. Report it before the next open, which clears it.
 */
#include "common/library_path.h"

#include <utility>

#include "common/console.h"
#include "platform/platform.h"

namespace {
// No lock guards this text, so libraries must not be loaded from two threads at once.
std::string Failure;
}  // namespace

std::string ProgramDirectory() {
  std::string path = platform::ExecutablePath();
  std::size_t last = path.find_last_of(platform::kDirectoryDelimiters);
  if (last == std::string::npos) return {};
  // With "/" as the delimiter, "/opt/x/xapack" has last = 6 and gives the seven characters
  // "/opt/x/".
  return path.substr(0, last + 1);
}

std::string ExecutableFileName(const char* fallback) {
  std::string path = platform::ExecutablePath();
  if (path.empty()) return fallback;
  // A path without a delimiter (npos + 1 is 0) is a file name already.
  return path.substr(path.find_last_of(platform::kDirectoryDelimiters) + 1);
}

std::string LibraryPath(const std::string& directory, const char* file_name) {
  if (directory.empty()) return {};
  std::string path = directory;
  // Without the delimiter, "lib" and "a.so" would join as "liba.so".
  if (path.back() != platform::kPathDelimiter) path += platform::kPathDelimiter;
  path += file_name;
  return platform::NetworkForm(platform::FullPath(path));
}

void* OpenLibraryBesideProgram(const std::string& directory, const char* file_name) {
  Failure.clear();
  const std::string path = LibraryPath(directory, file_name);
  if (path.empty()) {
    NoteLibraryLoadFailure(
        "the program's own folder is unknown, and it is loaded from nowhere else");
    return nullptr;
  }
  void* library = platform::OpenSharedLibrary(path);
  if (library == nullptr) {
    std::string text = platform::SharedLibraryOpenError();
    // An empty text would count as no failure noted, so a fixed phrase stands in.
    NoteLibraryLoadFailure(text.empty() ? "cannot be loaded" : text);
  }
  return library;
}

const std::string& LibraryLoadFailure() {
  return Failure;
}

void ReportLibraryLoadFailure(const char* file_name) {
  WriteLine(FormatMessage("Error: Cannot load required library \"%s\".", file_name));
  WriteReason(file_name, Failure);
}

void NoteLibraryLoadFailure(std::string reason) {
  if (Failure.empty()) Failure = std::move(reason);
}
