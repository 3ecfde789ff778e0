// ParseCommandLine: the five values and the warnings it writes. Each case runs in a child
// process with standard output on a file, so that the console's output can be read back whole.
#include "control/command_line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <istream>
#include <string>
#include <vector>

#include "common/console.h"
#include "test_support.h"

namespace {

// ParseInChild forks a child that puts its standard output on one file, parses into values already
// filled with stale ones, and leaves the result as a small record in a second file. The parent
// waits for it, then reads both files back into a TParsed, so the parser's state crosses the
// process border as bytes. AppendText and TakeText are the two halves of that record's format and
// must change together, as must the order of the fields. The table of cases goes through this
// path; the last two tests call the code directly, since they do not look at the output.
struct TParsed {
  bool Complete = false;
  TCommandLine Values;
  std::string Output;  // what went to standard output
};

// The length in front lets a text hold colons, blanks or any other byte without escaping: "out.xa"
// becomes "6:out.xa" and an empty text "0:".
void AppendText(std::string& record, const std::string& text) {
  record += std::to_string(text.size()) + ":" + text;
}

// Only the length and the colon are read with >>, which skips blanks; the text is taken by count,
// so the leading blank of " My Out.XA " survives. On a stream that has already failed the size
// stays 0, the result is empty, and the failure remains visible to the caller's check.
std::string TakeText(std::istream& in) {
  std::size_t size = 0;
  char colon = 0;
  in >> size >> colon;
  std::string text(size, '\0');
  in.read(text.data(), static_cast<std::streamsize>(size));
  return text;
}

TParsed ParseInChild(const std::vector<std::string>& args) {
  test_support::TempDir dir;
  const std::string output_path = (dir / "stdout").string();
  const std::string values_path = (dir / "values").string();
  // The child gets a copy of whatever stdio still buffers and leaves through std::exit, which
  // flushes. Without these two calls, text of the test runner would be written a second time, on
  // standard output into the very file that is compared.
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // 90 means that the redirection failed and 91, further down, that finishing the console did;
    // the parent prints the raw wait status, which holds the code. _exit skips the exit handlers
    // inherited from the test runner.
    if (fd < 0 || dup2(fd, 1) < 0) _exit(90);
    close(fd);
    // Stale values show whether the parser resets them.
    TCommandLine values{"stale", "stale", "stale", true, true};
    bool complete = ParseCommandLine(args, values);
    std::string record;
    // Three flags of one character each, then the three texts. For out.xa and in.wav without
    // options the record is "1006:out.xa6:in.wav0:"; the flags are read back as exactly three
    // characters, so they do not run into the first length.
    record += complete ? '1' : '0';
    record += values.Compress ? '1' : '0';
    record += values.Parallel ? '1' : '0';
    AppendText(record, values.XAFile);
    AppendText(record, values.InFile0);
    AppendText(record, values.InFile1);
    {
      // The inner block closes the stream and so writes the record out: std::exit does not destroy
      // local objects, and the buffered bytes would be lost.
      std::ofstream out(values_path, std::ios::binary);
      out << record;
    }
    // Through exit, not _exit: a coverage build's profile of the parse is written then.
    std::exit(FinishConsole() == 0 ? 0 : 91);
  }
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  // A failed child does not stop the function. The flags then read as '\0', hence false, and the
  // texts as empty if there is no record.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;

  TParsed parsed;
  auto bytes = test_support::ReadFileBytes(output_path);
  parsed.Output.assign(bytes.begin(), bytes.end());
  std::ifstream in(values_path, std::ios::binary);
  char flags[3] = {};
  in.read(flags, 3);
  parsed.Complete = flags[0] == '1';
  parsed.Values.Compress = flags[1] == '1';
  parsed.Values.Parallel = flags[2] == '1';
  parsed.Values.XAFile = TakeText(in);
  parsed.Values.InFile0 = TakeText(in);
  parsed.Values.InFile1 = TakeText(in);
  // good() is false at the end of the file too, but a whole record does not get there: the last
  // read asks for exactly the bytes that are left. A record cut short sets the failure bits.
  EXPECT_TRUE(in.good()) << "values record incomplete";
  return parsed;
}

// The name is what follows the prefix, in the case it was typed: "Foo" for /Foo, "-compres" for
// --compres, and nothing for a lone dash.
std::string UnknownOption(const std::string& name) {
  return "Warning: Unknown option \"" + name + "\".\n";
}
std::string UnexpectedParameter(const std::string& argument) {
  return "Warning: Unexpected parameter \"" + argument + "\".\n";
}

// Name becomes part of the test's name, so it has to be unique and made of letters, digits and
// underscores. Output is the whole of standard output, so an empty one demands that the parser
// write nothing.
struct TParseCase {
  const char* Name;
  std::vector<std::string> Args;
  bool Complete;
  TCommandLine Values;
  std::string Output;
};

// Googletest finds this by the argument's type, so it must stay in the namespace of TParseCase;
// without it a failure would show the parameter as raw bytes.
void PrintTo(const TParseCase& c, std::ostream* os) {
  *os << c.Name;
}

class ParseCommandLineTest : public testing::TestWithParam<TParseCase> {};

// The values are compared even where the command line is incomplete: a single out.xa must still
// arrive in XAFile while Complete is false.
TEST_P(ParseCommandLineTest, FillsTheValuesAndWritesTheWarnings) {
  const TParseCase& c = GetParam();
  TParsed parsed = ParseInChild(c.Args);
  EXPECT_EQ(parsed.Complete, c.Complete);
  EXPECT_EQ(parsed.Values.XAFile, c.Values.XAFile);
  EXPECT_EQ(parsed.Values.InFile0, c.Values.InFile0);
  EXPECT_EQ(parsed.Values.InFile1, c.Values.InFile1);
  EXPECT_EQ(parsed.Values.Compress, c.Values.Compress);
  EXPECT_EQ(parsed.Values.Parallel, c.Values.Parallel);
  EXPECT_EQ(parsed.Output, c.Output);
}

// Shows that a warning is not cut at some buffer's size: as an unknown option it makes a line of
// 100028 characters, compared whole. It serves as a surplus file name as well.
const std::string kLongName(100000, 'x');

// The cases fix how an argument is classed. A leading dash always makes an option; a leading slash
// does too, unless another slash follows: /out.xa is an unknown option, so the next name becomes
// XAFile, while /tmp/out.xa is a file name. A double dash counts as a single one for known
// options, but an unknown one keeps its second dash in the warning. File names fill XAFile,
// InFile0 and InFile1 in order, and two of them make the line complete. Values left out of the
// braces have their defaults.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseCommandLineTest,
    testing::Values(
        TParseCase{"NoArguments", {}, false, {}, ""},
        TParseCase{"OneFileName", {"out.xa"}, false, {"out.xa", "", "", false, false}, ""},
        TParseCase{
            "TwoFileNames", {"out.xa", "in.wav"}, true, {"out.xa", "in.wav", "", false, false}, ""},
        TParseCase{"ThreeFileNames",
                   {"out.xa", "a.wav", "b.ogg"},
                   true,
                   {"out.xa", "a.wav", "b.ogg", false, false},
                   ""},
        TParseCase{"SlashCompress", {"o", "i", "/compress"}, true, {"o", "i", "", true, false}, ""},
        TParseCase{"DashCompress", {"o", "i", "-compress"}, true, {"o", "i", "", true, false}, ""},
        TParseCase{
            "UpperCaseCompress", {"o", "i", "/COMPRESS"}, true, {"o", "i", "", true, false}, ""},
        TParseCase{
            "MixedCaseCompress", {"o", "i", "-Compress"}, true, {"o", "i", "", true, false}, ""},
        TParseCase{"SlashParallel", {"o", "i", "/parallel"}, true, {"o", "i", "", false, true}, ""},
        TParseCase{
            "UpperCaseParallel", {"o", "i", "-PARALLEL"}, true, {"o", "i", "", false, true}, ""},
        TParseCase{"BothOptionsFirst",
                   {"/pArAlLeL", "-cOMPRESS", "o", "i", "j"},
                   true,
                   {"o", "i", "j", true, true},
                   ""},
        TParseCase{"OptionBeforeFileNamesIsTheSame",
                   {"/compress", "out.xa", "in.wav"},
                   true,
                   {"out.xa", "in.wav", "", true, false},
                   ""},
        TParseCase{"RepeatedOptionWritesNothing",
                   {"/compress", "-COMPRESS", "o", "/compress", "i"},
                   true,
                   {"o", "i", "", true, false},
                   ""},
        TParseCase{"DoubleDashNamesTheSameOptions",
                   {"o", "i", "--compress", "--PARALLEL", "--convert"},
                   true,
                   {"o", "i", "", true, true},
                   ""},
        TParseCase{"DoubleDashUnknownOption",
                   {"o", "i", "--compres", "---compress", "--"},
                   true,
                   {"o", "i", "", false, false},
                   UnknownOption("-compres") + UnknownOption("--compress") + UnknownOption("-")},
        TParseCase{"OptionWithValue",
                   {"o", "i", "/compress=1"},
                   true,
                   {"o", "i", "", false, false},
                   UnknownOption("compress=1")},
        TParseCase{
            "PrefixOfKeyword",
            {"/compres", "-parallelx", "/ compress"},
            false,
            {},
            UnknownOption("compres") + UnknownOption("parallelx") + UnknownOption(" compress")},
        TParseCase{"HelpAndVersionAreNoUnknownOptions",
                   {"-h", "--help", "/?", "-H", "--VERSION"},
                   false,
                   {},
                   ""},
        TParseCase{"UnknownOptionKeepsItsCase", {"/Foo"}, false, {}, UnknownOption("Foo")},
        TParseCase{"UnknownOptionKeepsHighBytes",
                   {"-K\xC3\xB6ln"},
                   false,
                   {},
                   UnknownOption("K\xC3\xB6ln")},
        TParseCase{"LoneDashAndSlashAreNoFileNames",
                   {"-", "out.xa", "/", "in.wav"},
                   true,
                   {"out.xa", "in.wav", "", false, false},
                   UnknownOption("") + UnknownOption("")},
        TParseCase{"DashNameIsAlwaysAnOption",
                   {"out.xa", "-in.wav"},
                   false,
                   {"out.xa", "", "", false, false},
                   UnknownOption("in.wav")},
        TParseCase{"AbsolutePathsAreFileNames",
                   {"/tmp/out.xa", "/music/in.wav", "//root.wav", "/compress"},
                   true,
                   {"/tmp/out.xa", "/music/in.wav", "//root.wav", true, false},
                   ""},
        TParseCase{"SlashOptionWithoutSecondSlashStaysAnOption",
                   {"/out.xa", "a", "b"},
                   true,
                   {"a", "b", "", false, false},
                   UnknownOption("out.xa")},
        TParseCase{"DashPathIsStillAnOption",
                   {"-dir/out.xa", "a", "b"},
                   true,
                   {"a", "b", "", false, false},
                   UnknownOption("dir/out.xa")},
        TParseCase{"KeywordWithoutPrefixIsAFileName",
                   {"compress", "\\parallel"},
                   true,
                   {"compress", "\\parallel", "", false, false},
                   ""},
        TParseCase{"FourthAndFifthFileNames",
                   {"o", "a", "b", "c", "d e"},
                   true,
                   {"o", "a", "b", false, false},
                   UnexpectedParameter("c") + UnexpectedParameter("d e")},
        TParseCase{"WarningsInArgumentOrder",
                   {"/Foo", "a", "--compres", "b", "c", "d", "/compress=1"},
                   true,
                   {"a", "b", "c", false, false},
                   UnknownOption("Foo") + UnknownOption("-compres") + UnexpectedParameter("d") +
                       UnknownOption("compress=1")},
        TParseCase{"EmptyArgumentsAreIgnored",
                   {"", "out.xa", "", "in.wav", ""},
                   true,
                   {"out.xa", "in.wav", "", false, false},
                   ""},
        TParseCase{"FileNamesAreKeptExactly",
                   {" My Out.XA ", "in\tput.WAV", "\xE9t\xE9.ogg"},
                   true,
                   {" My Out.XA ", "in\tput.WAV", "\xE9t\xE9.ogg", false, false},
                   ""},
        TParseCase{"LongUnknownOptionIsWrittenWhole",
                   {"/" + kLongName},
                   false,
                   {},
                   UnknownOption(kLongName)},
        // A list names its conversions' files itself; /out and /jobs belong to a batch.
        TParseCase{"ListTakesNoFileNames",
                   {"/list:jobs.txt", "out.xa", "in.wav"},
                   false,
                   {},
                   UnexpectedParameter("out.xa") + UnexpectedParameter("in.wav")},
        TParseCase{"OutAndJobsWithoutABatchAreIgnored",
                   {"o", "/out:folder", "i", "-JOBS:2"},
                   true,
                   {"o", "i", "", false, false},
                   "Warning: Option \"out\" applies to /each and /list only; it is ignored.\n"
                   "Warning: Option \"jobs\" applies to /each and /list only; it is ignored.\n"},
        TParseCase{"LongSurplusFileNameIsWrittenWhole",
                   {"o", "a", "b", kLongName},
                   true,
                   {"o", "a", "b", false, false},
                   UnexpectedParameter(kLongName)}),
    [](const testing::TestParamInfo<TParseCase>& info) { return std::string(info.param.Name); });

// What a batch passes on to each of its conversions: the known options but its own, as written;
// file names, empty arguments and unknown options (warned about once already) are left out.
TEST(ConversionOptionArguments, KeepsTheKnownOptionsButTheBatchsOwn) {
  const std::vector<std::string> args = {"/list:jobs.txt", "",          "out.xa",   "/compress",
                                         "-Foo",           "/jobs:2",   "/each",    "--quiet",
                                         "/OUT:x",         "-PARALLEL", "--damaged"};
  // Three of the eleven arguments remain, with their order, prefix and case untouched, so that
  // they can be parsed again for each conversion.
  EXPECT_EQ(ConversionOptionArguments(args),
            (std::vector<std::string>{"/compress", "-PARALLEL", "--damaged"}));
}

// /damaged (converting a damaged input anyway) in every spelling; off unless given.
TEST(ParseCommandLine, DamagedIsAnOptionInEverySpelling) {
  for (const char* spelling : {"/damaged", "-DAMAGED", "--Damaged"}) {
    TCommandLine values;
    EXPECT_TRUE(ParseCommandLine({"o", "i", spelling}, values)) << spelling;
    EXPECT_TRUE(values.Damaged) << spelling;
    EXPECT_FALSE(values.Compress || values.Parallel || values.Convert) << spelling;
  }
  // The object comes in already filled, to show that a parse without /damaged turns Damaged off
  // and does not keep what the caller had.
  TCommandLine values{"stale", "stale", "stale", false, false, false, true};
  EXPECT_TRUE(ParseCommandLine({"o", "i", "/compress"}, values));
  EXPECT_FALSE(values.Damaged);
}

}  // namespace
