// The entry: loads both libraries, checks the compressor's version, reads the command line and
// runs one conversion or shows the usage screen. It reaches every stage, so it stands above them.
#include <exception>
#include <new>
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

}  // namespace

int main(int argc, char** argv) {
  platform::ReserveStandardStreams();
  platform::IgnoreBrokenPipe();
  std::set_new_handler(FatalOutOfMemory);
  // Once, before anything else could change the locale.
  ReadLocaleDecimalSeparator();
  try {
    Run(ProgramArguments(argc, argv));
  } catch (const std::bad_alloc&) {
    FatalOutOfMemory();
  } catch (const std::exception& error) {
    FatalRunTimeError(error.what());
  }
  return FinishConsole();
}
