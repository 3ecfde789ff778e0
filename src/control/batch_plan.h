// A batch's conversions, worked out before any of them runs: /each's inputs with their XA names,
// the lines of a /list file, and the XA names two conversions would both write.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/console.h"
#include "control/command_line.h"

// One conversion of a batch: what a single run would be given, and what the batch knows of it
// before it runs.
struct TBatchConversion {
  TCommandLine Values;  // XAFile, InFile0, InFile1 and the options
  // The lines it has before it runs (a /list line's warnings, a refusal's error), printed
  // with its own.
  TCollectedOutput Lines;
  // Refused before the batch starts (a clash, a /list line without an input): never run,
  // counted as failed.
  bool Refused = false;
  // What names it in the batch's lines: "\"a.wav\" -> \"a.xa\"", or where its /list line is.
  std::string Title;
};

// The XA name /each gives an input: its name with the extension (from its last ".", when that
// is not the name's first character) replaced by ".xa", in the input's folder, or in folder
// when one is given.
std::string EachXAName(const std::string& input, const std::optional<std::string>& folder);

// "\"a.wav\" -> \"a.xa\"", "\"a.wav\" + \"b.wav\" -> \"out.xa\"".
std::string ConversionTitle(const TCommandLine& values);

// One conversion for each of /each's inputs, with the command line's options.
void AddEachConversions(const TCommandLine& values, std::vector<TBatchConversion>& batch);

// The conversions of a list's text, one for each line that is not empty or a comment: words as
// on a command line (a word in double quotes may hold blanks; "#" at the start of a word starts
// a comment), an XA name and one or two inputs, and options of its own, which add to
// option_args (the command line's). A line that names no input is refused with the line
// "Error: Line %d of "%s" names no input." (list_name for %s).
void AddListConversions(std::string_view text, const std::string& list_name,
                        const std::vector<std::string>& option_args,
                        std::vector<TBatchConversion>& batch);

// Reads the list list_file ("-": standard input) and adds its conversions. False, after
// "Error: Could not read "%s"." and its reason, when it cannot be read.
bool ReadConversionList(const std::string& list_file, const std::vector<std::string>& option_args,
                        std::vector<TBatchConversion>& batch);

// Refuses every conversion whose XA file another one of the batch would write too (also
// through another spelling of the name, or another letter case where the system ignores it),
// with one line for each such name: "Error: "%s" would be written by %s; none of them is
// converted." naming the inputs.
void RefuseClashes(std::vector<TBatchConversion>& batch);
