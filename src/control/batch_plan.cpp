/*
 * Turns a batch's inputs, or the text of a list, into conversions appended to the caller's vector,
 * and marks those that must not run. A list line that names no input is still appended, as a
 * refused conversion carrying its own error, so that it counts in the batch's totals. The clash
 * check compares the output names of the whole batch, so it has to run after the last conversion
 * was added.
 */
#include "control/batch_plan.h"

#include <algorithm>
#include <cstddef>
#include <map>
#include <utility>

#include "common/arguments.h"
#include "common/input_reason.h"
#include "platform/platform.h"

namespace {

// What ends a folder in a file name: the system's delimiters, and "/", which Windows takes too.
const std::string kFolderEnds = std::string(platform::kDirectoryDelimiters) + "/";

// Where the folder part of a name ends: after its last delimiter, 0 when it has none.
std::size_t NameStart(const std::string& path) {
  const std::size_t last = path.find_last_of(kFolderEnds);
  // For "in/a.wav" the last delimiter is at 2, so the name starts at 3.
  return last == std::string::npos ? 0 : last + 1;
}

// The text up to the first "#" that starts a word outside double quotes.
std::string_view WithoutComment(std::string_view line) {
  bool quoted = false;
  bool word_start = true;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"') quoted = !quoted;
    // "a#1.wav" and "\"#1.wav\"" keep their "#": the first has it inside a word, the second inside
    // quotes.
    if (!quoted && c == '#' && word_start) return line.substr(0, i);
    // Tabs and other control characters count as blanks too. Without the cast, the bytes of a
    // UTF-8 name would be negative where char is signed, and would pass as blanks.
    word_start = !quoted && static_cast<unsigned char>(c) <= 32;
  }
  return line;
}

// "\"a.wav\"", "\"a.wav\" and \"b.wav\"", "\"a.wav\", \"b.wav\" and \"c.wav\"".
std::string NameList(const std::vector<std::string>& names) {
  std::string list;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) list += i + 1 == names.size() ? " and " : ", ";
    list += '"' + names[i] + '"';
  }
  return list;
}

// The line goes into the conversion's own Lines, not to the console, because the collector is in
// place while WriteLine runs.
void Refuse(TBatchConversion& conversion, const std::string& line) {
  conversion.Refused = true;
  TCollectOutput collect(conversion.Lines);
  WriteLine(line);
}

}  // namespace

std::string EachXAName(const std::string& input, const std::optional<std::string>& folder) {
  const std::size_t start = NameStart(input);
  std::string name = input.substr(start);
  // Searched in the name alone, so the dot of a folder is not taken for an extension: "v1.2/song"
  // gives "v1.2/song.xa".
  const std::size_t dot = name.rfind('.');
  // A leading dot starts no extension: ".wav" becomes ".wav.xa".
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  name += ".xa";
  if (!folder) return input.substr(0, start) + name;
  std::string path = *folder;
  // With no delimiter in the folder, npos + 1 wraps to 0: "out" gets one added (0 is not 3), while
  // an empty folder gets none (0 equals 0) and so stays relative. "out/" gives 4, its size, and is
  // left as it is.
  if (path.find_last_of(kFolderEnds) + 1 != path.size()) {
    path += platform::kPathDelimiter;
  }
  return path + name;
}

std::string ConversionTitle(const TCommandLine& values) {
  std::string title = '"' + values.InFile0 + '"';
  if (!values.InFile1.empty()) title += " + \"" + values.InFile1 + '"';
  return title + " -> \"" + values.XAFile + '"';
}

void AddEachConversions(const TCommandLine& values, std::vector<TBatchConversion>& batch) {
  for (const std::string& input : values.EachFiles) {
    TBatchConversion conversion;
    conversion.Values = values;
    // The copy would otherwise carry the names of all the inputs into every conversion.
    conversion.Values.EachFiles.clear();
    conversion.Values.XAFile = EachXAName(input, values.OutFolder);
    conversion.Values.InFile0 = input;
    conversion.Title = ConversionTitle(conversion.Values);
    batch.push_back(std::move(conversion));
  }
}

void AddListConversions(std::string_view text, const std::string& list_name,
                        const std::vector<std::string>& option_args,
                        std::vector<TBatchConversion>& batch) {
  // A list saved by a Windows editor may start with the UTF-8 byte order mark.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  int line_number = 0;
  while (!text.empty()) {
    // Counted before blank and comment lines are skipped, so the number in a message is the line's
    // place in the list.
    ++line_number;
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without a line end gives npos; the text is then emptied, which ends the loop.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // Split as the system splits a command line; the first word is the program's name.
    std::vector<std::string> words = SplitCommandLineText("- " + std::string(WithoutComment(line)),
                                                          [](unsigned char) { return false; });
    if (words.empty()) continue;
    std::vector<std::string> args = option_args;
    args.insert(args.end(), words.begin(), words.end());
    TBatchConversion conversion;
    {
      // The line's own warnings are printed with its conversion.
      TCollectOutput collect(conversion.Lines);
      ParseCommandLine(args, conversion.Values);
    }
    conversion.Title = ConversionTitle(conversion.Values);
    // A line with /each or /list of its own names no input either: its names are not inputs.
    if (conversion.Values.InFile0.empty()) {
      // Replaces the title made above, which would show an empty input, such as "\"\" ->
      // \"out.xa\"" for a line holding only "out.xa".
      conversion.Title = FormatMessage("line %d of \"%s\"", line_number, list_name.c_str());
      Refuse(conversion, conversion.Values.IsBatch()
                             ? FormatMessage("Error: Line %d of \"%s\" is a batch of its own.",
                                             line_number, list_name.c_str())
                             : FormatMessage("Error: Line %d of \"%s\" names no input.",
                                             line_number, list_name.c_str()));
    }
    batch.push_back(std::move(conversion));
  }
}

// The batch is touched only once the whole text has been read, so a failure adds nothing. An empty
// list is no failure: it returns true with no conversions added.
bool ReadConversionList(const std::string& list_file, const std::vector<std::string>& option_args,
                        std::vector<TBatchConversion>& batch) {
  std::string text;
  if (list_file == "-") {
    if (int error = platform::ReadStandardInput(text); error != 0) {
      WriteLine("Error: Could not read \"-\".");
      WriteReason("standard input", platform::ErrorText(error));
      return false;
    }
    AddListConversions(text, "standard input", option_args, batch);
    return true;
  }
  platform::InputFile file;
  bool read = file.Open(list_file);
  if (read) {
    text.resize(static_cast<std::size_t>(file.Size()));
    read = file.ReadAt(0, text.data(), text.size());
  }
  if (!read) {
    WriteLine(FormatMessage("Error: Could not read \"%s\".", list_file.c_str()));
    std::string reason = FileAccessReason(list_file);
    // The read's own error is used only when the file's name gives no reason; with neither, the
    // error line stands alone.
    if (reason.empty() && file.ReadError() != 0) reason = platform::ErrorText(file.ReadError());
    if (!reason.empty()) WriteReason(list_file, reason);
    return false;
  }
  AddListConversions(text, list_file, option_args, batch);
  return true;
}

void RefuseClashes(std::vector<TBatchConversion>& batch) {
  // The conversions that would write each file, in the batch's order of their first.
  std::map<std::string, std::vector<std::size_t>> writers;
  std::vector<std::string> order;
  for (std::size_t i = 0; i < batch.size(); ++i) {
    // A refused conversion never runs, so it writes no file that another could clash with.
    if (batch[i].Refused) continue;
    const std::string key = platform::FileNameKey(platform::FullPath(batch[i].Values.XAFile));
    std::vector<std::size_t>& list = writers[key];
    // An empty list means the key is new. The map sorts by key, so the batch's order is kept
    // apart.
    if (list.empty()) order.push_back(key);
    list.push_back(i);
  }
  for (const std::string& key : order) {
    const std::vector<std::size_t>& list = writers[key];
    if (list.size() < 2) continue;
    std::vector<std::string> inputs;
    for (std::size_t i : list) {
      const TCommandLine& values = batch[i].Values;
      // NameList adds the outer quotes, so the text between two inputs closes and reopens them:
      // "\"a.wav\" + \"b.wav\"".
      inputs.push_back(values.InFile1.empty() ? values.InFile0
                                              : values.InFile0 + "\" + \"" + values.InFile1);
    }
    const std::string line =
        FormatMessage("Error: \"%s\" would be written by %s; none of them is converted.",
                      batch[list.front()].Values.XAFile.c_str(), NameList(inputs).c_str());
    // Written once for the clash and not stored in the conversions: three writers of one file give
    // one line, not three.
    WriteLine(line);
    for (std::size_t i : list) batch[i].Refused = true;
  }
}
