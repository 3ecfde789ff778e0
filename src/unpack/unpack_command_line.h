// xaunpack's command line: <XAFile> [<OutFile0> [<OutFile1>]] [/adpcm], by the option rules
// that xapack's has.
#pragma once

#include <string>
#include <vector>

#include "common/arguments.h"

struct TUnpackCommandLine {
  std::string XAFile;
  std::string OutFile0;  // empty: track 0 is not written
  std::string OutFile1;  // empty: track 1 is not written
  bool Adpcm = false;    // compressed tracks are written as IMA ADPCM WAV, not decoded
};

// Resets values and requests, then fills them from args (the arguments after the program's
// name), writing a warning for each unknown option and each surplus file name. "-h", "--help",
// "/?" and "--version" are requests, as on xapack's command line. True when XAFile is given.
bool ParseUnpackCommandLine(const std::vector<std::string>& args, TUnpackCommandLine& values,
                            TCommandLineRequests& requests);

// The usage screen.
void ShowUnpackUsage();
// What -h, --help and /? ask for: the usage screen, then every option and the exit statuses.
void ShowUnpackHelp();
