/*
 * Starts a program under valgrind, then turns the text log into counts that a test can compare.
 * RunUnderValgrind puts valgrind's options before the program and its arguments, hands the run to
 * test_support::Run and reads the log once the process has ended. The error count comes from the
 * summary line, and open descriptors are counted by looking at pairs of neighbouring lines. A log
 * without a summary leaves Finished false, which callers must check before the counts.
 */
#include "valgrind_run.h"

#include <cstdlib>
#include <regex>
#include <sstream>

namespace reliability {

namespace fs = std::filesystem;

// valgrind's exit status when it found an error, chosen apart from the tool's 0 and 1.
constexpr int kErrorExitCode = 99;

fs::path ValgrindPath() {
  for (const char* candidate : {"/usr/bin/valgrind", "/usr/local/bin/valgrind"}) {
    if (fs::exists(candidate)) return candidate;
  }
  return {};
}

TValgrindRun RunUnderValgrind(const fs::path& program, const std::vector<std::string>& args,
                              const test_support::TRunOptions& options, const fs::path& log_path) {
  // Naming the leak kinds as errors puts leaks into the error summary and the exit status;
  // otherwise they would just be listed.
  std::vector<std::string> all = {"--leak-check=full",
                                  "--show-leak-kinds=definite,indirect",
                                  "--errors-for-leak-kinds=definite,indirect",
                                  "--track-fds=yes",
                                  "--error-exitcode=" + std::to_string(kErrorExitCode),
                                  "--log-file=" + log_path.string(),
                                  program.string()};
  all.insert(all.end(), args.begin(), args.end());
  test_support::TRunOptions slow = options;
  // Programs run far slower under valgrind, so the limit is at least 240 seconds: 60 becomes 240,
  // while 300 stays.
  slow.TimeoutSeconds = std::max(options.TimeoutSeconds, 240.0);

  TValgrindRun result;
  if (options.Stdout == test_support::TRunOptions::StdoutMode::Closed) {
    // With sh -c, the first argument after the command becomes $0, here valgrind's path, and the
    // rest become "$@". exec replaces the shell, so the status and signal are valgrind's own.
    all.insert(all.begin(), {"-c", "exec \"$0\" \"$@\" 1</dev/null", ValgrindPath().string()});
    slow.Stdout = test_support::TRunOptions::StdoutMode::Capture;
    result.Run = test_support::Run("/bin/sh", all, slow);
  } else {
    result.Run = test_support::Run(ValgrindPath(), all, slow);
  }
  // A log that was not written reads as empty, and Finished then stays false.
  const std::vector<std::uint8_t> bytes = test_support::ReadFileBytes(log_path);
  result.Log.assign(bytes.begin(), bytes.end());

  std::smatch match;
  static const std::regex summary(R"(ERROR SUMMARY: (\d+) errors)");
  if (std::regex_search(result.Log, match, summary)) {
    result.Finished = true;
    result.Errors = std::stoi(match[1]);
  }
  // Each descriptor valgrind lists (it leaves out 0..2) is followed by where it was opened, or
  // by "<inherited from parent>" for one the program was given.
  std::istringstream lines(result.Log);
  std::string line;
  bool pending = false;
  result.LeftOpen = 0;
  while (std::getline(lines, line)) {
    // The line after a heading is judged before this line is tested as a heading itself, so two
    // headings in a row count the first descriptor as left open.
    if (pending) {
      if (line.find("<inherited from parent>") == std::string::npos) ++result.LeftOpen;
      pending = false;
    }
    if (line.find("Open file descriptor") != std::string::npos ||
        line.find("Open AF_") != std::string::npos) {
      pending = true;
    }
  }
  return result;
}

}  // namespace reliability
