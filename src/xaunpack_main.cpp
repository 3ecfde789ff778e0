// xaunpack's entry: reads the command line, then describes and checks one XA file and writes
// its tracks, or shows the usage screen. The compressor library is loaded by the run, only
// when a track is to be decoded.
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "command_line.h"
#include "console.h"
#include "decimal_format.h"
#include "platform.h"
#include "unpack_command_line.h"
#include "unpack_run.h"

namespace {

// The exit status that the usage screen leaves: 0 when it was asked for with no arguments at
// all, 2 when the command line lacks the XA file's name.
int Run(const std::vector<std::string>& args) {
  TUnpackCommandLine values;
  if (ParseUnpackCommandLine(args, values)) {
    RunUnpack(values.XAFile, values.OutFile0, values.OutFile1, values.Adpcm);
    return 0;
  }
  ShowUnpackUsage();
  return args.empty() ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
  SetProgramName("xaunpack");
  platform::ReserveStandardStreams();
  platform::IgnoreBrokenPipe();
  std::set_new_handler(FatalOutOfMemory);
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
