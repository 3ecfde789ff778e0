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

void ShowHelp() {
  ShowUsage();
  static const char* const kHelp[] = {
      "",
      "Options start with / or -, in any letter case, anywhere on the line; two dashes name",
      "the same options as one (--compress).",
      "  /compress   store the tracks as IMA ADPCM in 2048-byte blocks (2041 frames each)",
      "              instead of raw 16-bit PCM; the header's rate becomes a multiple of",
      "              4082 Hz, and the frames after the last whole block are dropped",
      "  /parallel   write the parallel variant of the header (magic \"XA30\")",
      "  /convert    make each track fit instead of refusing it: mono copied to both",
      "              channels, 3 to 8 channels mixed down, other sample formats made 16-bit,",
      "              track 1 resampled to track 0's rate; with /compress both tracks are",
      "              resampled to the rate in the header",
      "  /pad        with /compress, fill the last part block of each track with silence",
      "              instead of dropping it (a track shorter than a block becomes one)",
      "  /damaged    convert an input that did not decode whole anyway, its damaged frames",
      "              as silence at their place, with a warning (without it: an error)",
      "  /each <InFile>...  a batch: each file becomes an XA file of one track named after",
      "              it (theme.flac gives theme.xa), beside it or in /out:DIR",
      "  /list:FILE  a batch: each line of FILE (- for standard input) is one conversion",
      "  /jobs:N     a batch converts at most N files at once",
      "  /quiet      only the Error: and Warning: lines, and a batch's summary",
      "  -h, --help, /?  show this screen",
      "  --version   show the versions of xapack and of its two libraries",
      "",
      "Exit status: 0 the XA file was written (or this screen or the versions were shown),",
      "1 an \"Error: \" line was printed, 2 the command line lacked XAFile or InFile0.",
  };
  for (const char* line : kHelp) WriteLine(line);
}
