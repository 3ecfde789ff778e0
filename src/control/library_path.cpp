/*
 * Finds the executable's directory and builds from it the full path a run-time library is loaded
 * from.
 */
#include "library_path.h"

#include "platform.h"

std::string ProgramDirectory() {
  std::string path = platform::ExecutablePath();
  std::size_t last = path.find_last_of(platform::kDirectoryDelimiters);
  if (last == std::string::npos) return {};
  return path.substr(0, last + 1);
}

std::string LibraryPath(const std::string& directory, const char* file_name) {
  if (directory.empty()) return file_name;
  std::string path = directory;
  // ProgramDirectory's result already ends in a delimiter; one is added only for directories
  // without it.
  if (path.back() != platform::kPathDelimiter) path += platform::kPathDelimiter;
  path += file_name;
  return platform::NetworkForm(platform::FullPath(path));
}
