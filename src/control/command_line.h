// The command line: <XAFile> <InFile0> [<InFile1>] [/compress] [/parallel] [/convert] [/pad]
// [/damaged], or a batch: /each <InFile>... [/out:DIR], /list:FILE, with [/jobs:N] [/quiet].
#pragma once

#include <optional>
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
  bool Damaged = false;  // convert a damaged input anyway, with a warning
  // Only the lines of errors and warnings, and a batch's summary (/quiet).
  bool Quiet = false;
  // A batch: /each, every file name an input of its own (then XAFile and the inputs stay
  // empty), and /list:FILE, a conversion on each line of FILE ("-": standard input).
  bool Each = false;
  std::vector<std::string> EachFiles{};
  std::optional<std::string> ListFile{};
  // /out:DIR, the folder of /each's XA files, and /jobs:N, the most files converted at once, as
  // given (checked by the batch); nothing when not given, empty when given without a value.
  std::optional<std::string> OutFolder{};
  std::optional<std::string> Jobs{};

  bool IsBatch() const { return Each || ListFile.has_value(); }
  bool Pad = false;
};

// Resets values, then fills them from args (the arguments after the program's name, as the
// platform hands them; empty ones are ignored), writing a warning for each unknown option and
// each surplus file name. True when XAFile and InFile0 are both given.
bool ParseCommandLine(const std::vector<std::string>& args, TCommandLine& values);
// Whether args ask for the versions ("--version"), without writing anything.
bool AsksForVersions(const std::vector<std::string>& args);
// The same, and fills requests (reset first).
bool ParseCommandLine(const std::vector<std::string>& args, TCommandLine& values,
                      TCommandLineRequests& requests);

// The options of args that apply to each conversion of a batch (/compress, /parallel, ...), as
// they stand, for a /list line to add its own to: every known option but the batch's own.
std::vector<std::string> ConversionOptionArguments(const std::vector<std::string>& args);
