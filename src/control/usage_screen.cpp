#include "control/usage_screen.h"

#include "common/audiere_binding.h"
#include "common/console.h"
#include "common/library_path.h"
#include "platform/platform.h"

// Pieces between separators, in order, nothing trimmed: an empty text gives no pieces, a
// separator at the very end adds no empty last piece, and two separators in a row give an
// empty piece between them.
void SplitByChar(const char* text, char separator, TAdrStringVect& pieces) {
  pieces.clear();
  if (text == nullptr) return;
  const char* rest = text;
  while (*rest != '\0') {
    const char* end = rest;
    while (*end != '\0' && *end != separator) ++end;
    pieces.emplace_back(rest, end);
    if (*end == '\0') return;
    rest = end + 1;
  }
}

// The library's text is "Description:ext,ext;Description:ext". The first ":" of a piece ends
// its description; a piece without one has an empty description and is all extensions.
void ListInputFormats(TAdrFileFormatDesc& formats) {
  TAdrStringVect pieces;
  SplitByChar(Audiere.AdrGetSupportedFileFormats(), ';', pieces);
  formats.clear();
  formats.resize(pieces.size());
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const std::string& piece = pieces[i];
    std::size_t colon = piece.find(':');
    std::string extension_text;
    if (colon == std::string::npos) {
      formats[i].Description.clear();
      extension_text = piece;
    } else {
      formats[i].Description = piece.substr(0, colon);
      extension_text = piece.substr(colon + 1);
    }
    SplitByChar(extension_text.c_str(), ',', formats[i].Extensions);
  }
}

void ShowUsage() {
  WriteLine(FormatMessage("Usage: %s <XAFile> <InFile0> [<InFile1>] [/compress] [/parallel]",
                          ExecutableFileName("xapack").c_str()));
  WriteLine("");
  WriteLine("Input file formats supported through Audiere:");
  WriteLine("");
  TAdrFileFormatDesc formats;
  ListInputFormats(formats);
  for (const TAdrFormatEntry& format : formats) {
    WriteText(format.Description);
    WriteText(" (");
    // A format without extensions still closes its parenthesis and its line, so the next
    // format starts a line of its own.
    if (format.Extensions.empty()) WriteLine(") ");
    for (std::size_t i = 0; i < format.Extensions.size(); ++i) {
      WriteText("*.");
      if (i + 1 < format.Extensions.size()) {
        WriteText(format.Extensions[i]);
        WriteText(", ");
      } else {
        WriteText(format.Extensions[i]);
        WriteLine(") ");
      }
    }
  }
}
