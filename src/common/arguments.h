// The program's arguments as the system hands them over, and the option rules that both
// programs share.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The option rules that both programs share. An argument that starts with "-" or "/" is an
// option (on systems where "/" starts absolute paths, not when it holds a second "/"), wherever
// it stands, its name compared without regard to ASCII case, and two dashes name the same
// options as one; any other non-empty argument is a file name.
//
// An option that takes a value takes it after a colon ("/out:build/xa", "-jobs:4"). An argument
// whose text before its first ":" is the name of such an option is that option, also where its
// value holds a "/".
struct TArguments {
  std::vector<std::string> FileNames;  // at most the number asked for, in their order
  std::vector<bool> Options;           // one for each of the option names, in their order
  // One for each of the valued option names: the value last given (empty when the option came
  // without one, "/out" or "/out:"), or nothing when the option was not given.
  std::vector<std::optional<std::string>> Values;
};

// Whether arg is the option keyword (a lower-case option name) by the rules above.
bool IsOptionNamed(const std::string& arg, std::string_view keyword);

// Resets arguments, then fills them from args, writing "Warning: Unknown option" for each
// option that is none of option_names and valued_names (lower-case keywords) and "Warning:
// Unexpected parameter" for each file name after the first max_file_names.
void ParseArguments(const std::vector<std::string>& args,
                    std::span<const std::string_view> option_names, std::size_t max_file_names,
                    TArguments& arguments, std::span<const std::string_view> valued_names = {});

// Whether arg is an option by the rules above (not a file name).
bool IsOptionArgument(const std::string& arg);

// Whether one of args is the option option_name, alone or with a value ("/each", "--each",
// "/list:files.txt"). Writes nothing: for a look ahead of ParseArguments.
bool HasOption(const std::vector<std::string>& args, std::string_view option_name);

// What the command line asks for besides a conversion: the usage screen ("-h", "--help", "/?")
// or the versions ("--version"). Neither is an unknown option.
struct TCommandLineRequests {
  bool Usage = false;
  bool Version = false;
};

// The arguments after the program's name: split by SplitCommandLineText where the system hands
// over one text, else as the system split them.
std::vector<std::string> ProgramArguments(int argc, char** argv);

// Splits a whole command-line text into words, dropping the first word (the program's name) and
// stopping at the first word that comes out empty; the text ends at its first NUL. The rules
// follow the Microsoft C runtime's only in part: as there, blanks separate words and a double
// quote opens a section that runs to the next one, blanks included, the quotes dropped; unlike
// there, nothing escapes (a backslash is an ordinary character, also before a quote, and two
// quotes inside a section give no quote), every control character is a blank, and a pair of
// quotes standing alone is no word. is_lead_byte tells whether a byte starts a double-byte
// character of the system's code page. A pure function, so that it is tested on every platform.
std::vector<std::string> SplitCommandLineText(
    std::string_view text, const std::function<bool(unsigned char)>& is_lead_byte);
