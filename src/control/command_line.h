// The command line: <XAFile> <InFile0> [<InFile1>] [/compress] [/parallel] [/convert].
#pragma once

#include <string>
#include <vector>

#include "common/arguments.h"

struct TCommandLine {
  std::string XAFile;
  std::string InFile0;
  std::string InFile1;
  bool Compress = false;
  bool Parallel = false;
  bool Convert = false;
};

// Resets values, then fills them from args (the arguments after the program's name, as the
// platform hands them; empty ones are ignored), writing a warning for each unknown option and
// each surplus file name. True when XAFile and InFile0 are both given.
bool ParseCommandLine(const std::vector<std::string>& args, TCommandLine& values);
// The same, and fills requests (reset first).
bool ParseCommandLine(const std::vector<std::string>& args, TCommandLine& values,
                      TCommandLineRequests& requests);
