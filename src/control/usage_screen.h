// The usage screen shown when the command line lacks the XA file or the first input.
#pragma once

#include <string>
#include <vector>

using TAdrStringVect = std::vector<std::string>;

struct TAdrFormatEntry {
  std::string Description;
  TAdrStringVect Extensions;
};
using TAdrFileFormatDesc = std::vector<TAdrFormatEntry>;

// Splits text at every separator (a null text counts as empty); see usage_screen.cpp for the
// exact rule.
void SplitByChar(const char* text, char separator, TAdrStringVect& pieces);
// Asks the decoding library for its formats and parses the answer.
void ListInputFormats(TAdrFileFormatDesc& formats);
// Writes the usage line and the list of input formats.
void ShowUsage();
// What -h, --help and /? ask for: the usage screen, then every option and the exit statuses.
void ShowHelp();
