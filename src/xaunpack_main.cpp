// xaunpack's entry: reads the command line, then describes and checks one XA file and writes
// its tracks, or shows the usage screen or the versions. The compressor library is loaded by the
// run, only when a track is to be decoded.
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "common/arguments.h"
#include "common/console.h"
#include "common/decimal_format.h"
#include "common/version_screen.h"
#include "platform/platform.h"
#include "unpack/unpack_command_line.h"
#include "unpack/unpack_run.h"

namespace {

// The exit status that a run without an "Error: " line leaves: 0 for a run, the versions, or
// the usage screen asked for (no arguments at all, "-h", "--help", "/?"); 2 when the command
// line lacks the XA file's name.
int Run(const std::vector<std::string>& args) {
  TUnpackCommandLine values;
  TCommandLineRequests requests;
  const bool complete = ParseUnpackCommandLine(args, values, requests);
  if (requests.Version) {
    ShowUnpackVersions();
    return 0;
  }
  if (requests.Usage) {
    ShowUnpackHelp();
    return 0;
  }
  if (args.empty()) {
    ShowUnpackUsage();
    return 0;
  }
  if (complete) {
    RunUnpack(values.XAFile, values.OutFile0, values.OutFile1, values.Adpcm);
    return 0;
  }
  ShowUnpackUsage();
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  SetProgramName("xaunpack");
  platform::ReserveStandardStreams();
  platform::IgnoreBrokenPipe();
  // Once, before anything else could change the locale.
  ReadLocaleDecimalSeparator();
  int usage_status = 0;
  try {
    usage_status = Run(ProgramArguments(argc, argv));
  } catch (const std::bad_alloc&) {
    FatalOutOfMemory();
  } catch (const std::exception& error) {
    FatalRunTimeError(error.what());
  }
  const int status = FinishConsole();
  return status != 0 ? status : usage_status;
}
