// The entry: loads both libraries, checks the compressor's version, reads the command line and
// runs one conversion or shows the usage screen. It reaches every stage, so it stands above them.
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "common/audiere_binding.h"
#include "common/console.h"
#include "common/decimal_format.h"
#include "common/ima_binding.h"
#include "common/library_path.h"
#include "common/version_screen.h"
#include "control/batch_run.h"
#include "control/command_line.h"
#include "control/conversion_run.h"
#include "control/usage_screen.h"
#include "input/track.h"
#include "platform/platform.h"

namespace {

// Exit statuses besides the console's own 0 (done) and 1 (an "Error: " line or a run-time error).
constexpr int kExitUsageNotAskedFor = 2;  // the command line was incomplete: nothing was done

// Steps of one run; an early end returns before the command line is read. Returns the exit
// status for a run that wrote no "Error: " line.
int Run(const std::vector<std::string>& args) {
  // The versions are shown also when a library does not load: they tell which one.
  if (AsksForVersions(args)) {
    TCommandLine values;
    TCommandLineRequests requests;
    ParseCommandLine(args, values, requests);  // for its warnings
    ShowVersions();
    return 0;
  }
  if (!LoadAudiereLibrary(ProgramDirectory())) {
    ReportLibraryLoadFailure(platform::kAudiereLibraryName);
    return 0;
  }
  if (!LoadSupportedIMALibrary(ProgramDirectory())) return 0;
  TCommandLine values;
  TCommandLineRequests requests;
  const bool complete = ParseCommandLine(args, values, requests);
  int status = 0;
  if (requests.Usage) {
    ShowHelp();
  } else if (args.empty()) {
    ShowUsage();
  } else if (values.IsBatch()) {
    status = RunBatch(values, args);
  } else if (complete) {
    SetQuiet(values.Quiet);
    RunConversion(values);
  } else {
    ShowUsage();
    status = kExitUsageNotAskedFor;
  }
  UnloadAudiereLibrary();
  UnloadIMALibrary();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  platform::ReserveStandardStreams();
  platform::IgnoreBrokenPipe();
  // A console that fails in the middle of a conversion ends the run with the inputs open.
  SetWriteFailureCleanup(TSourceRef::ReleaseAll);
  // Once, before anything else could change the locale.
  ReadLocaleDecimalSeparator();
  int status = 0;
  try {
    status = Run(ProgramArguments(argc, argv));
  } catch (const std::bad_alloc&) {
    FatalOutOfMemory();
  } catch (const std::exception& error) {
    FatalRunTimeError(error.what());
  }
  const int console_status = FinishConsole();
  return console_status != 0 ? console_status : status;
}
