#include "control/command_line.h"

#include <cstddef>
#include <string_view>
#include <utility>

bool ParseCommandLine(const std::vector<std::string>& args, TCommandLine& values) {
  TCommandLineRequests ignored;
  return ParseCommandLine(args, values, ignored);
}

bool ParseCommandLine(const std::vector<std::string>& args, TCommandLine& values,
                      TCommandLineRequests& requests) {
  // After the two switches: the usage screen's three names, then the versions' ("--help" and
  // "--version" are "-help" and "-version" after their first "-"), then /convert.
  static constexpr std::string_view kOptions[] = {"compress", "parallel", "h",      "?",
                                                  "-help",    "-version", "convert"};
  TArguments arguments;
  ParseArguments(args, kOptions, 3, arguments);
  values = TCommandLine{};
  std::string* slots[] = {&values.XAFile, &values.InFile0, &values.InFile1};
  for (std::size_t i = 0; i < arguments.FileNames.size(); ++i) {
    *slots[i] = std::move(arguments.FileNames[i]);
  }
  values.Compress = arguments.Options[0];
  values.Parallel = arguments.Options[1];
  requests = TCommandLineRequests{};
  requests.Usage = arguments.Options[2] || arguments.Options[3] || arguments.Options[4];
  requests.Version = arguments.Options[5];
  values.Convert = arguments.Options[6];
  return !values.XAFile.empty() && !values.InFile0.empty();
}
