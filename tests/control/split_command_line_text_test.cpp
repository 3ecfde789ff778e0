// Splitting one command-line text into words by the Windows rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/arguments.h"
#include "platform/platform.h"

namespace {

using TWords = std::vector<std::string>;

// Checks how one command-line text is cut into words, by running tables of cases through
// SplitCommandLineText and comparing the whole word list. Each case pairs a text with the words
// expected after the program's name. The splitter takes a predicate that tells which bytes begin a
// double-byte character, so one table runs with a predicate that accepts none and another with the
// Shift JIS ranges. The last test covers ProgramArguments, which is given an argument array
// instead of a text.
struct TSplitCase {
  // Becomes the last part of the test's name, so it must be unique within its table and hold only
  // letters, digits and underscores.
  const char* Name;
  // A std::string, so that a case can carry a NUL inside its text: "xapack a\0b c"s keeps all 12
  // characters, where a plain literal would be cut after the "a".
  std::string Text;
  TWords Words;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// TSplitCase. Without it, failure messages would dump the raw bytes of the struct.
void PrintTo(const TSplitCase& c, std::ostream* os) {
  *os << c.Name;
}

bool NoLeadBytes(unsigned char) {
  return false;
}

// Shift JIS: the lead bytes of its double-byte characters.
bool ShiftJisLeadByte(unsigned char c) {
  // Bytes from 0xA0 to 0xDF fall between the two ranges and stand as characters of their own.
  return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}

class SplitCommandLineTextTest : public testing::TestWithParam<TSplitCase> {};

TEST_P(SplitCommandLineTextTest, GivesTheWordsAfterTheProgramName) {
  EXPECT_EQ(SplitCommandLineText(GetParam().Text, NoLeadBytes), GetParam().Words);
}

using namespace std::string_literals;

// Quotes toggle a section and backslashes escape nothing: a"b c"d"e" f gives "ab cde" and "f". The
// literal "a\x01" "b" is split because a hex escape takes every hex digit after it, and "\x01b"
// would be one escape.
INSTANTIATE_TEST_SUITE_P(
    SingleByte, SplitCommandLineTextTest,
    testing::Values(
        TSplitCase{"EmptyText", "", {}}, TSplitCase{"OnlyTheProgramName", "xapack.exe", {}},
        TSplitCase{
            "PlainWords", "xapack.exe out.xa in.wav /compress", {"out.xa", "in.wav", "/compress"}},
        TSplitCase{"BlanksAndControlCharactersSeparate",
                   "  xapack\t a\r\n\x01\x1f b \x7f",
                   {"a", "b", "\x7f"}},
        TSplitCase{"ControlCharacterInsideAWordEndsIt",
                   "xapack a\x01"
                   "b",
                   {"a", "b"}},
        TSplitCase{"QuotedProgramNameIsSkipped", "\"C:\\Program Files\\xapack.exe\" a", {"a"}},
        TSplitCase{"QuotedPathWithBlanksIsOneWord",
                   "xapack \"my out.xa\" in.wav",
                   {"my out.xa", "in.wav"}},
        TSplitCase{
            "QuotedSectionKeepsControlCharacters", "xapack \"a\tb\x01\" c", {"a\tb\x01", "c"}},
        TSplitCase{
            "PairOfQuotesStandingAloneIsNoWord", "xapack \"\" out.xa in.wav", {"out.xa", "in.wav"}},
        TSplitCase{"SeveralPairsStandingAlone", "xapack \"\"\"\" \"\" a \"\"", {"a"}},
        TSplitCase{"PairOfQuotesBeforeAWordIsSkipped", "xapack \"\"a", {"a"}},
        TSplitCase{"PairOfQuotesInsideAWordAddsNothing", "xapack a\"\"b a\"\"", {"ab", "a"}},
        TSplitCase{"QuotedAndUnquotedStretchesJoin", "xapack a\"b c\"d\"e\" f", {"ab cde", "f"}},
        TSplitCase{"BackslashBeforeClosingQuoteStays",
                   "xapack \"C:\\My Music\\\" x",
                   {"C:\\My Music\\", "x"}},
        TSplitCase{"BackslashBeforeOpeningQuoteStays", "xapack a\\\"b c\" d", {"a\\b c", "d"}},
        TSplitCase{
            "DoubledBackslashesStay", "xapack \\\\server\\share\\\\", {"\\\\server\\share\\\\"}},
        TSplitCase{"UnclosedQuoteRunsToTheEnd", "xapack \"open to the end", {"open to the end"}},
        TSplitCase{"LoneQuoteAtTheEndEndsTheWords", "xapack a \"", {"a"}},
        TSplitCase{"QuotedBlankIsAWord", "xapack \" \" x", {" ", "x"}},
        TSplitCase{"BytesFrom128CountAsAboveBlank",
                   "xapack \xE9t\xE9 \xA0x \xFF",
                   {"\xE9t\xE9", "\xA0x", "\xFF"}},
        TSplitCase{"TextEndsAtNul", "xapack a\0b c"s, {"a"}},
        TSplitCase{"OptionsAreOrdinaryWords",
                   "xapack -Compress /parallel --x",
                   {"-Compress", "/parallel", "--x"}}),
    [](const testing::TestParamInfo<TSplitCase>& info) { return std::string(info.param.Name); });

// A fixture of its own, because a TEST_P body runs for every table instantiated on its fixture;
// sharing one would run each case with both predicates.
class SplitDoubleByteTest : public testing::TestWithParam<TSplitCase> {};

TEST_P(SplitDoubleByteTest, TrailingByteIsNeverABlankOrAQuote) {
  EXPECT_EQ(SplitCommandLineText(GetParam().Text, ShiftJisLeadByte), GetParam().Words);
}

// In the quoted case the 0x22 after 0x81 belongs to the character, so the next quote closes the
// section. A lead byte with nothing after it simply ends the last word.
INSTANTIATE_TEST_SUITE_P(
    ShiftJis, SplitDoubleByteTest,
    testing::Values(TSplitCase{"TrailingBlank", "xapack \x81\x20x y", {"\x81\x20x", "y"}},
                    TSplitCase{
                        "TrailingQuoteInsideQuotes", "xapack \"\x81\x22\" y", {"\x81\x22", "y"}},
                    TSplitCase{"TrailingQuoteOutsideQuotes", "xapack \x81\"a b", {"\x81\"a", "b"}},
                    TSplitCase{"TrailingControlCharacter", "xapack \xE0\x09z", {"\xE0\x09z"}},
                    TSplitCase{"LeadByteAtTheEnd", "xapack a\x81", {"a\x81"}},
                    TSplitCase{"ProgramNameWithDoubleByteCharacter", "\x81\x20xapack a", {"a"}}),
    [](const testing::TestParamInfo<TSplitCase>& info) { return std::string(info.param.Name); });

TEST(SplitCommandLineText, WithoutLeadBytesTheSameTextSplitsAtEveryBlank) {
  // Here 0x81 is an ordinary byte, so the 0x20 after it separates: three words, where the Shift
  // JIS predicate gives two.
  EXPECT_EQ(SplitCommandLineText("xapack \x81\x20x y", NoLeadBytes), (TWords{"\x81", "x", "y"}));
}

// Where the system hands over words (POSIX): those after the program's name, empty ones kept;
// none when not even the name came.
TEST(ProgramArguments, AreTheWordsAfterTheProgramsName) {
  if (platform::CommandLineText()) GTEST_SKIP() << "this system hands over one text";
  // Writable arrays, since a string literal does not convert to the char* that argv holds.
  char program[] = "xapack";
  char file[] = "out.xa";
  char empty[] = "";
  char* argv[] = {program, file, empty, nullptr};
  EXPECT_EQ(ProgramArguments(3, argv), (TWords{"out.xa", ""}));
  // Points at the terminating null with a count of 0, so there is no name to skip and argc - 1
  // would be negative.
  EXPECT_EQ(ProgramArguments(0, argv + 3), TWords{});
}

}  // namespace
