#include "common/arguments.h"

#include <cstddef>
#include <optional>
#include <utility>

#include "common/console.h"
#include "platform/platform.h"

namespace {

// Option names are plain ASCII keywords, so comparing ASCII letters without regard to case
// gives what a locale-aware lower-casing would, with no locale in play.
bool EqualsIgnoringAsciiCase(std::string_view text, std::string_view keyword) {
  if (text.size() != keyword.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
    if (c != static_cast<unsigned char>(keyword[i])) return false;
  }
  return true;
}

// "-" and "/" start options. Where "/" also starts absolute paths, an argument with a second
// "/" in it ("/home/me/out.xa") names a file: no option name holds a "/".
bool IsOption(const std::string& arg) {
  if (arg[0] == '-') return true;
  if (arg[0] != '/') return false;
  return !platform::kSlashStartsAbsolutePaths || arg.find('/', 1) == std::string::npos;
}

// The index of the valued option arg names ("/out:build/xa", "-jobs:4", "--jobs:4", or the
// name alone), with its value (empty when it has none); -1 for any other argument. The text
// before the first ":" decides, so a value may hold "/" where "/" also starts absolute paths.
int ValuedOption(const std::string& arg, std::span<const std::string_view> valued_names,
                 std::string& value) {
  if (arg[0] != '-' && arg[0] != '/') return -1;
  std::string_view name = std::string_view(arg).substr(1);
  if (arg[0] == '-' && name.starts_with('-') && !name.starts_with("--")) name.remove_prefix(1);
  const std::size_t colon = name.find(':');
  const std::string_view keyword = name.substr(0, colon);
  for (std::size_t i = 0; i < valued_names.size(); ++i) {
    if (EqualsIgnoringAsciiCase(keyword, valued_names[i])) {
      value = colon == std::string_view::npos ? std::string() : std::string(name.substr(colon + 1));
      return static_cast<int>(i);
    }
  }
  return -1;
}

// The text ends at its first NUL, so no byte here is 0.
bool IsBlankOrControl(unsigned char c) {
  return c <= 32;
}

}  // namespace

bool IsOptionNamed(const std::string& arg, std::string_view keyword) {
  if (arg.empty() || !IsOption(arg)) return false;
  std::string_view name = std::string_view(arg).substr(1);
  if (EqualsIgnoringAsciiCase(name, keyword)) return true;
  // Two dashes name the same options as one ("--compress" is "-compress").
  return arg.size() > 2 && arg[0] == '-' && arg[1] == '-' && arg[2] != '-' &&
         EqualsIgnoringAsciiCase(name.substr(1), keyword);
}

void ParseArguments(const std::vector<std::string>& args,
                    std::span<const std::string_view> option_names, std::size_t max_file_names,
                    TArguments& arguments, std::span<const std::string_view> valued_names) {
  arguments = TArguments{};
  arguments.Options.assign(option_names.size(), false);
  arguments.Values.assign(valued_names.size(), std::nullopt);
  for (const std::string& arg : args) {
    // A word that was quoted as "" on a shell reaches us empty; it names nothing.
    if (arg.empty()) continue;
    std::string value;
    if (int valued = ValuedOption(arg, valued_names, value); valued >= 0) {
      arguments.Values[static_cast<std::size_t>(valued)] = std::move(value);
    } else if (IsOption(arg)) {
      std::string_view name = std::string_view(arg).substr(1);
      bool known = false;
      for (std::size_t i = 0; i < option_names.size() && !known; ++i) {
        known = IsOptionNamed(arg, option_names[i]);
        if (known) arguments.Options[i] = true;
      }
      if (!known) {
        WriteLine(FormatMessage("Warning: Unknown option \"%.*s\".", static_cast<int>(name.size()),
                                name.data()));
      }
    } else if (arguments.FileNames.size() < max_file_names) {
      arguments.FileNames.push_back(arg);
    } else {
      WriteLine(FormatMessage("Warning: Unexpected parameter \"%s\".", arg.c_str()));
    }
  }
}

bool IsOptionArgument(const std::string& arg) {
  return !arg.empty() && IsOption(arg);
}

bool HasOption(const std::vector<std::string>& args, std::string_view option_name) {
  const std::string_view names[] = {option_name};
  std::string value;
  for (const std::string& arg : args) {
    if (!arg.empty() && ValuedOption(arg, names, value) >= 0) return true;
  }
  return false;
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  if (std::optional<std::string> text = platform::CommandLineText()) {
    return SplitCommandLineText(*text, platform::IsCommandLineLeadByte);
  }
  if (argc < 1) return {};
  return std::vector<std::string>(argv + 1, argv + argc);
}

std::vector<std::string> SplitCommandLineText(
    std::string_view text, const std::function<bool(unsigned char)>& is_lead_byte) {
  // The system hands the command line over as a NUL-terminated text.
  text = text.substr(0, text.find('\0'));
  const std::size_t end = text.size();
  std::size_t pos = 0;
  auto byte_at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  // Appends the character at pos to word, both bytes of a double-byte one, so that a trailing
  // byte is never read as a blank or a quote; moves past it.
  auto take_character = [&](std::string& word) {
    if (is_lead_byte(byte_at(pos)) && pos + 1 < end) {
      word.append(text.substr(pos, 2));
      pos += 2;
    } else {
      word.push_back(text[pos]);
      ++pos;
    }
  };

  std::vector<std::string> words;
  bool is_program_name = true;
  for (;;) {
    for (;;) {
      while (pos < end && IsBlankOrControl(byte_at(pos))) ++pos;
      // A pair of quotes standing alone is no word at all.
      if (pos + 1 < end && text[pos] == '"' && text[pos + 1] == '"') {
        pos += 2;
        continue;
      }
      break;
    }

    std::string word;
    while (pos < end && byte_at(pos) > 32) {
      if (text[pos] == '"') {
        ++pos;
        while (pos < end && text[pos] != '"') take_character(word);
        if (pos < end) ++pos;  // the closing quote
      } else {
        take_character(word);
      }
    }
    // Only the end of the text yields an empty word.
    if (word.empty()) break;
    if (is_program_name) {
      is_program_name = false;
    } else {
      words.push_back(std::move(word));
    }
  }
  return words;
}
