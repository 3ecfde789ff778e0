/*
 * Turns the argument list into the paths and flag of an unpack run, and prints the screens that
 * explain them. Parsing splits names from options first, then assigns names by position and
 * options by index. The two screens share their text: the long one prints the short one and adds
 * to it.
 */
#include "unpack/unpack_command_line.h"

#include <string_view>
#include <utility>

#include "common/arguments.h"
#include "common/console.h"
#include "common/library_path.h"

bool ParseUnpackCommandLine(const std::vector<std::string>& args, TUnpackCommandLine& values,
                            TCommandLineRequests& requests) {
  // The usage screen's three names and the versions' as xapack has them.
  static constexpr std::string_view kOptions[] = {"adpcm", "h", "?", "-help", "-version"};
  TArguments arguments;
  // The 3 caps the file names at the number of slots below, which the loop indexes without a
  // check, so the two must change together.
  ParseArguments(args, kOptions, 3, arguments);
  values = TUnpackCommandLine{};
  std::string* slots[] = {&values.XAFile, &values.OutFile0, &values.OutFile1};
  // Names fill the slots in order: with two names, OutFile1 stays empty from the reset above.
  for (std::size_t i = 0; i < arguments.FileNames.size(); ++i) {
    *slots[i] = std::move(arguments.FileNames[i]);
  }
  // Options runs parallel to kOptions, so reordering that table changes what these indexes mean.
  values.Adpcm = arguments.Options[0];
  requests = TCommandLineRequests{};
  requests.Usage = arguments.Options[1] || arguments.Options[2] || arguments.Options[3];
  requests.Version = arguments.Options[4];
  // A line holding only --version also gives false, with requests.Version set, so the result alone
  // does not tell a request from a missing file.
  return !values.XAFile.empty();
}

void ShowUnpackUsage() {
  WriteLine(FormatMessage("Usage: %s <XAFile> [<OutFile0> [<OutFile1>]] [/adpcm]",
                          ExecutableFileName("xaunpack").c_str()));
  WriteLine("");
  WriteLine("Describes and checks an XA file. With OutFile0 (and OutFile1) it also writes");
  WriteLine("track 0 (and track 1) as a 16-bit stereo WAV file; compressed tracks are decoded");
  WriteLine("by the compressor library.");
  WriteLine("  /adpcm  write compressed tracks as IMA ADPCM WAV files, without decoding them");
}

void ShowUnpackHelp() {
  ShowUnpackUsage();
  // The empty first entry sets the list apart from the usage screen.
  static const char* const kHelp[] = {
      "",
      "Options start with / or -, in any letter case, anywhere on the line; two dashes name",
      "the same options as one (--adpcm).",
      "  /adpcm      write compressed tracks as they are stored, as IMA ADPCM WAV files",
      "              (format tag 0x0011, block align 2048); without it they are decoded to",
      "              16-bit PCM by the compressor library",
      "  -h, --help, /?  show this screen",
      "  --version   show the versions of xaunpack and of the compressor library",
      "",
      "Exit status: 0 the file is sound and every WAV file was written (or this screen or the",
      "versions were shown), 1 an \"Error: \" line was printed, 2 the command line lacked XAFile.",
  };
  for (const char* line : kHelp) WriteLine(line);
}
