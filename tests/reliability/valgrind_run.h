// Runs a program under valgrind's memcheck with leak and descriptor tracking, and reads what
// valgrind found from its log.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace reliability {

struct TValgrindRun {
  test_support::TRunResult Run;  // the program's own exit status and output
  bool Finished = false;         // valgrind wrote its error summary
  int Errors = -1;               // memory errors and definite or indirect leaks
  int LeftOpen = -1;             // descriptors open at exit beyond 0..2 that were not inherited
  std::string Log;
};

// Path of valgrind, or empty when it is not installed.
std::filesystem::path ValgrindPath();

// Runs program with args under valgrind; the log goes to log_path. valgrind would put its log
// on a closed standard output, where the program could write to it, so a closed standard
// output is given as what the tool makes of one: /dev/null opened for reading.
TValgrindRun RunUnderValgrind(const std::filesystem::path& program,
                              const std::vector<std::string>& args,
                              const test_support::TRunOptions& options,
                              const std::filesystem::path& log_path);

}  // namespace reliability
