// The usage screen's parsing of the decoding library's format list, on arbitrary text handed
// out through the library's slot; the pieces must put the text back together.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/audiere_binding.h"
#include "control/usage_screen.h"

namespace {

std::string FormatText;

const char* ADR_CALL FuzzFormats() {
  return FormatText.c_str();
}

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "format list check failed: %s\n", what);
  std::abort();
}

// Joins pieces with the separator; a text that ended in one loses it in the split.
std::string Join(const TAdrStringVect& pieces, char separator) {
  std::string joined;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) joined += separator;
    joined += pieces[i];
  }
  return joined;
}

std::string WithoutTrailing(std::string text, char separator) {
  if (!text.empty() && text.back() == separator) text.pop_back();
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FormatText.assign(reinterpret_cast<const char*>(data), size);
  FormatText.resize(FormatText.find('\0') == std::string::npos ? size : FormatText.find('\0'));

  TAdrStringVect pieces{"left over"};
  SplitByChar(FormatText.c_str(), ';', pieces);
  if (Join(pieces, ';') != WithoutTrailing(FormatText, ';')) Fail("pieces rebuild the text");

  Audiere.AdrGetSupportedFileFormats = FuzzFormats;
  TAdrFileFormatDesc formats;
  ListInputFormats(formats);
  if (formats.size() != pieces.size()) Fail("one format per piece");
  for (std::size_t i = 0; i < formats.size(); ++i) {
    const TAdrFormatEntry& entry = formats[i];
    if (entry.Description.find_first_of(";:") != std::string::npos) Fail("a ';' or ':' kept");
    // The first ':' ends the description; the extensions rebuild what follows it.
    std::size_t colon = pieces[i].find(':');
    std::string head = colon == std::string::npos ? "" : pieces[i].substr(0, colon + 1);
    std::string tail = colon == std::string::npos ? pieces[i] : pieces[i].substr(colon + 1);
    if (head != (colon == std::string::npos ? "" : entry.Description + ":")) {
      Fail("the description is the text before the first ':'");
    }
    if (Join(entry.Extensions, ',') != WithoutTrailing(tail, ',')) {
      Fail("the extensions rebuild the text after the first ':'");
    }
  }
  return 0;
}
