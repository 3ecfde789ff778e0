// The entry: loads both libraries, checks the compressor's version, reads the command line and
// runs one conversion or shows the usage screen. It reaches every stage, so it stands above them.
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "audiere_binding.h"
#include "command_line.h"
#include "console.h"
#include "conversion_run.h"
#include "decimal_format.h"
#include "ima_header.h"
#include "library_path.h"
#include "platform.h"
#include "usage_screen.h"

namespace {

void OutOfMemory() {
  // Reporting must not come back here if it needs memory itself.
  std::set_new_handler(nullptr);
  FatalRunTimeError("out of memory");
}

std::string LibraryLine(const char* format, const char* library) {
  return FormatMessage(format, library);
}

// Steps of one run; an early end returns before the command line is read.
void Run(const std::vector<std::string>& args) {
  if (!LoadAudiereLibrary(ProgramDirectory())) {
    WriteLine(
        LibraryLine("Error: Cannot load required library \"%s\".", platform::kAudiereLibraryName));
    return;
  }
  if (!LoadIMALibrary(ProgramDirectory())) {
    WriteLine(
        LibraryLine("Error: Cannot load required library \"%s\".", platform::kIMALibraryName));
    return;
  }
  if (!IsIMAVersionSupported()) {
    WriteLine(LibraryLine("Error: Incompatible version of required library \"%s\".",
                          platform::kIMALibraryName));
    return;
  }
  TCommandLine values;
  if (ParseCommandLine(args, values)) {
    RunConversion(values.XAFile, values.InFile0, values.InFile1, values.Compress, values.Parallel);
  } else {
    ShowUsage();
  }
  UnloadAudiereLibrary();
  UnloadIMALibrary();
}

// The arguments after the program's name: split by the tool's own rules where the system hands
// over one text, else as the system split them.
std::vector<std::string> ProgramArguments(int argc, char** argv) {
  if (std::optional<std::string> text = platform::CommandLineText()) {
    return SplitCommandLineText(*text, platform::IsCommandLineLeadByte);
  }
  if (argc < 1) return {};
  return std::vector<std::string>(argv + 1, argv + argc);
}

}  // namespace

int main(int argc, char** argv) {
  platform::ReserveStandardStreams();
  platform::IgnoreBrokenPipe();
  std::set_new_handler(OutOfMemory);
  // Once, before anything else could change the locale.
  ReadLocaleDecimalSeparator();
  try {
    Run(ProgramArguments(argc, argv));
  } catch (const std::bad_alloc&) {
    OutOfMemory();
  } catch (const std::exception& error) {
    FatalRunTimeError(error.what());
  }
  return FinishConsole();
}
