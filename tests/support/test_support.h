// Helpers shared by the test suites: running a program as a child process and capturing what it
// writes, temporary folders, small file utilities.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

// Folder that holds the built xapack, libaudiere.so and libIMAMgr.so.
std::filesystem::path BinDir();
// Root of the source tree.
std::filesystem::path SourceDir();

struct TRunResult {
  int ExitStatus = -1;  // exit status, or -1 when the child ended by a signal
  int Signal = 0;       // the signal that ended it, or 0
  std::string Stdout;
  std::string Stderr;
  // The child's peak resident set (wait4 rusage), in KiB. It includes what the child held as
  // a copy of this process between fork and exec, so compare it with a baseline run.
  long MaxRssKiB = 0;
  double Seconds = 0;  // wall time from start to end of the child
};

struct TRunOptions {
  std::filesystem::path WorkingDirectory;  // empty: the test's own
  // Where the child's standard output goes: captured (default), closed, a file opened for
  // writing (such as /dev/full), or a pipe whose reader closed before the child started.
  enum class StdoutMode { Capture, Closed, File, BrokenPipe } Stdout = StdoutMode::Capture;
  std::string StdoutFile;
  double TimeoutSeconds = 60;  // the child is killed after this
  // "NAME=value" entries set in the child's environment, over what it inherits.
  std::vector<std::string> Environment;
};

// Runs program with args (args[0] is not the program name: it is the first argument).
TRunResult Run(const std::filesystem::path& program, const std::vector<std::string>& args,
               const TRunOptions& options = {});

// Runs the built xapack.
TRunResult RunXapack(const std::vector<std::string>& args, const TRunOptions& options = {});

// A fresh empty folder, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& Path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Runs the built xapack inside dir, with file names relative to it (on Linux an argument that
// starts with "/" may be an option).
TRunResult RunXapackIn(const TempDir& dir, const std::vector<std::string>& args);

// The lines joined, each ended by line_end: the Linux tool's "\n" unless given.
std::string Lines(const std::vector<std::string>& lines, std::string_view line_end = "\n");

std::vector<std::uint8_t> ReadFileBytes(const std::filesystem::path& path);
void WriteFileBytes(const std::filesystem::path& path, const void* data, std::size_t size);
void WriteFileText(const std::filesystem::path& path, const std::string& text);

// The names in a folder, sorted.
std::vector<std::string> NamesIn(const std::filesystem::path& folder);

}  // namespace test_support
