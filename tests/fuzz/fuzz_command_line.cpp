// The command-line splitter on arbitrary text, with a lead-byte table from the input: the first
// 32 bytes mark which of the 256 byte values start a double-byte character.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "control/command_line.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "command line check failed: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The parser's warnings go to standard output, one for nearly every input.
  int null = open("/dev/null", O_WRONLY);
  if (null < 0 || dup2(null, STDOUT_FILENO) < 0) Fail("silencing standard output");
  close(null);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 32) return 0;
  bool lead[256];
  for (int b = 0; b < 256; ++b) lead[b] = (data[b / 8] >> (b % 8)) & 1;
  std::string_view text(reinterpret_cast<const char*>(data + 32), size - 32);
  std::vector<std::string> words =
      SplitCommandLineText(text, [&](unsigned char c) { return lead[c]; });

  // Words come only from the text before its first NUL, never empty, and never longer than it.
  std::string_view used = text.substr(0, text.find('\0'));
  std::size_t total = 0;
  for (const std::string& word : words) {
    if (word.empty()) Fail("an empty word");
    if (word.find('\0') != std::string::npos) Fail("a NUL inside a word");
    total += word.size();
  }
  if (total > used.size()) Fail("more bytes out than in");

  // The parser takes whatever the splitter gives.
  TCommandLine values;
  ParseCommandLine(words, values);
  return 0;
}
