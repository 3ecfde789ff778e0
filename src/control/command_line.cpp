#include "control/command_line.h"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>
#include <utility>

#include "common/console.h"

namespace {

// The options that take a value after a colon, and the batch's own switches.
constexpr std::string_view kValuedOptions[] = {"list", "out", "jobs"};
constexpr std::string_view kBatchSwitches[] = {"each", "quiet"};

}  // namespace

bool ParseCommandLine(const std::vector<std::string>& args, TCommandLine& values) {
  TCommandLineRequests ignored;
  return ParseCommandLine(args, values, ignored);
}

bool AsksForVersions(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    if (IsOptionNamed(arg, "-version")) return true;
  }
  return false;
}

bool ParseCommandLine(const std::vector<std::string>& args, TCommandLine& values,
                      TCommandLineRequests& requests) {
  // After the two switches: the usage screen's three names, then the versions' ("--help" and
  // "--version" are "-help" and "-version" after their first "-"), then /convert, the batch's
  // switches, /pad and /damaged.
  static constexpr std::string_view kOptions[] = {"compress", "parallel", "h",       "?",
                                                  "-help",    "-version", "convert", "each",
                                                  "quiet",    "pad",      "damaged"};
  // A batch takes every file name; a single run three.
  const bool batch = HasOption(args, "each") || HasOption(args, "list");
  TArguments arguments;
  ParseArguments(args, kOptions, batch ? SIZE_MAX : 3, arguments, kValuedOptions);
  values = TCommandLine{};
  values.Each = arguments.Options[7];
  values.Quiet = arguments.Options[8];
  values.ListFile = arguments.Values[0];
  values.OutFolder = arguments.Values[1];
  values.Jobs = arguments.Values[2];
  if (values.Each) {
    values.EachFiles = std::move(arguments.FileNames);
  } else if (batch) {
    // A list names its conversions' files itself.
    for (const std::string& name : arguments.FileNames) {
      WriteLine(FormatMessage("Warning: Unexpected parameter \"%s\".", name.c_str()));
    }
  } else {
    std::string* slots[] = {&values.XAFile, &values.InFile0, &values.InFile1};
    for (std::size_t i = 0; i < arguments.FileNames.size(); ++i) {
      *slots[i] = std::move(arguments.FileNames[i]);
    }
    for (std::size_t i = 1; i < std::size(kValuedOptions); ++i) {
      if (arguments.Values[i]) {
        WriteLine(
            FormatMessage("Warning: Option \"%s\" applies to /each and /list only; it is "
                          "ignored.",
                          std::string(kValuedOptions[i]).c_str()));
      }
    }
  }
  values.Compress = arguments.Options[0];
  values.Parallel = arguments.Options[1];
  requests = TCommandLineRequests{};
  requests.Usage = arguments.Options[2] || arguments.Options[3] || arguments.Options[4];
  requests.Version = arguments.Options[5];
  values.Convert = arguments.Options[6];
  values.Pad = arguments.Options[9];
  values.Damaged = arguments.Options[10];
  return !values.XAFile.empty() && !values.InFile0.empty();
}

std::vector<std::string> ConversionOptionArguments(const std::vector<std::string>& args) {
  std::vector<std::string> kept;
  for (const std::string& arg : args) {
    if (!IsOptionArgument(arg)) continue;
    bool batch_option = false;
    for (std::string_view name : kValuedOptions)
      batch_option = batch_option || HasOption({arg}, name);
    for (std::string_view name : kBatchSwitches)
      batch_option = batch_option || HasOption({arg}, name);
    if (batch_option) continue;
    // An option the command line does not know was reported once already.
    TCollectedOutput warnings;
    {
      TCollectOutput collect(warnings);
      TCommandLine ignored;
      ParseCommandLine({arg}, ignored);
    }
    if (warnings.Lines.empty()) kept.push_back(arg);
  }
  return kept;
}
