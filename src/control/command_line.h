// The command line: <XAFile> <InFile0> [<InFile1>] [/compress] [/parallel].
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct TCommandLine {
  std::string XAFile;
  std::string InFile0;
  std::string InFile1;
  bool Compress = false;
  bool Parallel = false;
};

// Resets values, then fills them from args (the arguments after the program's name, as the
// platform hands them; empty ones are ignored), writing a warning for each unknown option and
// each surplus file name. True when XAFile and InFile0 are both given.
bool ParseCommandLine(const std::vector<std::string>& args, TCommandLine& values);

// Splits a whole command-line text into words by the Windows rules, dropping the first word
// (the program's name) and stopping at the first word that comes out empty; the text ends at
// its first NUL. is_lead_byte tells whether a byte starts a double-byte character of the
// system's code page. A pure function, so that it is tested on every platform.
std::vector<std::string> SplitCommandLineText(
    std::string_view text, const std::function<bool(unsigned char)>& is_lead_byte);
