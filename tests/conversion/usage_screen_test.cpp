/*
 * Checks how text is cut at a separator, how a format list becomes descriptions with extensions,
 * and how the usage screen prints that list. The split cases call SplitByChar directly from a
 * table. The fixture's tests first put a format text into the fake Audiere and then call
 * ListInputFormats or ShowUsage, so the install has to come before the call under test. Fakes are
 * reset before and after each fixture test, so no format text carries over.
 */
#include "control/usage_screen.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "fakes.h"
#include "platform/platform.h"

namespace {

struct SplitCase {
  const char* Text;
  char Separator;
  TAdrStringVect Pieces;
};

// The text spelt out as a test name: "aSemicolonb", "BlankaBlank" for " a ", "Empty"; with
// another separator than ';' its name after "_By".
std::string CaseName(const SplitCase& c) {
  // GoogleTest accepts only letters, digits and underscores in a parameter's name, so separators,
  // blanks and NUL are replaced by words; other characters pass through unchanged, and a new case
  // using other punctuation needs an entry here.
  auto spelt = [](char ch) -> std::string {
    switch (ch) {
      case ';':
        return "Semicolon";
      case ',':
        return "Comma";
      case ' ':
        return "Blank";
      case '\0':
        return "Nul";
      default:
        return std::string(1, ch);
    }
  };
  std::string name;
  for (const char* p = c.Text; *p != '\0'; ++p) name += spelt(*p);
  if (name.empty()) name = "Empty";
  if (c.Separator != ';') name += "_By" + spelt(c.Separator);
  return name;
}

void PrintTo(const SplitCase& c, std::ostream* os) {
  *os << CaseName(c);
}

class SplitByCharTest : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitByCharTest, GivesThePiecesBetweenSeparators) {
  // Starts filled so that appending would show: for "a" the result must be {"a"} alone.
  TAdrStringVect pieces = {"left over from before"};
  SplitByChar(GetParam().Text, GetParam().Separator, pieces);
  EXPECT_EQ(pieces, GetParam().Pieces);
}

// A separator closes the piece before it, and what follows the last one counts only if it is not
// empty: ";;" gives two empty pieces, not three. A NUL separator cannot occur inside a C string,
// so "abc" stays whole.
INSTANTIATE_TEST_SUITE_P(
    Cases, SplitByCharTest,
    testing::Values(SplitCase{"", ';', {}}, SplitCase{"a", ';', {"a"}},
                    SplitCase{"a;b", ';', {"a", "b"}},
                    SplitCase{"a;", ';', {"a"}},             // no empty last piece
                    SplitCase{";a", ';', {"", "a"}},         // empty first piece
                    SplitCase{"a;;b", ';', {"a", "", "b"}},  // empty piece between
                    SplitCase{";", ';', {""}},               // only a separator
                    SplitCase{";;", ';', {"", ""}},
                    SplitCase{" a ; b ", ';', {" a ", " b "}},  // nothing trimmed
                    SplitCase{"a,b;c", ',', {"a", "b;c"}}, SplitCase{"abc", '\0', {"abc"}}),
    [](const testing::TestParamInfo<SplitCase>& info) { return CaseName(info.param); });

TEST(SplitByChar, TreatsANullTextAsEmpty) {
  TAdrStringVect pieces = {"x"};
  SplitByChar(nullptr, ';', pieces);
  EXPECT_TRUE(pieces.empty());
}

class UsageScreenTest : public testing::Test {
 protected:
  void SetUp() override { fakes::Reset(); }
  void TearDown() override { fakes::Reset(); }

  std::string Show(const char* formats_text) {
    fakes::InstallFakeAudiere({}, formats_text);
    fakes::StdoutCapture capture;
    ShowUsage();
    return capture.Stop();
  }
};

TEST_F(UsageScreenTest, ParsesDescriptionsAndExtensions) {
  fakes::InstallFakeAudiere({}, "WAV:wav;MPEG audio:mp3,mp2;odd:a:b;noext:;:x;bare,y;;last:");
  TAdrFileFormatDesc formats;
  ListInputFormats(formats);
  // An assertion rather than an expectation, because the lines below index up to 7. The eighth
  // entry comes from the empty piece between the two semicolons.
  ASSERT_EQ(formats.size(), 8u);
  EXPECT_EQ(formats[0].Description, "WAV");
  EXPECT_EQ(formats[0].Extensions, TAdrStringVect({"wav"}));
  EXPECT_EQ(formats[1].Description, "MPEG audio");
  EXPECT_EQ(formats[1].Extensions, TAdrStringVect({"mp3", "mp2"}));
  EXPECT_EQ(formats[2].Description, "odd");  // a further ":" belongs to the extensions
  EXPECT_EQ(formats[2].Extensions, TAdrStringVect({"a:b"}));
  EXPECT_EQ(formats[3].Description, "noext");
  EXPECT_TRUE(formats[3].Extensions.empty());
  EXPECT_EQ(formats[4].Description, "");
  EXPECT_EQ(formats[4].Extensions, TAdrStringVect({"x"}));
  EXPECT_EQ(formats[5].Description, "");  // no ":" at all: the piece is all extensions
  EXPECT_EQ(formats[5].Extensions, TAdrStringVect({"bare", "y"}));
  EXPECT_EQ(formats[6].Description, "");
  EXPECT_TRUE(formats[6].Extensions.empty());
  EXPECT_EQ(formats[7].Description, "last");
  EXPECT_TRUE(formats[7].Extensions.empty());
}

TEST_F(UsageScreenTest, ATrailingSemicolonAddsNoEntry) {
  fakes::InstallFakeAudiere({}, "WAV:wav;");
  TAdrFileFormatDesc formats;
  ListInputFormats(formats);
  EXPECT_EQ(formats.size(), 1u);
}

// Takes the program name from the running executable, so the expected text holds whatever the test
// binary is called.
std::string ExpectedHead() {
  std::string name = std::filesystem::path(platform::ExecutablePath()).filename().string();
  std::string end(platform::kLineEnd);
  return "Usage: " + name + " <XAFile> <InFile0> [<InFile1>] [/compress] [/parallel]" + end + end +
         "Input file formats supported through Audiere:" + end + end;
}

TEST_F(UsageScreenTest, WithoutFormatsShowsOnlyTheHead) {
  EXPECT_EQ(Show(""), ExpectedHead());
}

TEST_F(UsageScreenTest, ListsEachFormatOnALineOfItsOwn) {
  std::string end(platform::kLineEnd);
  // The blank after the closing parenthesis is part of the format. An empty description still
  // leaves its blank in front, no extensions leave "()", and "100% raw" shows that a percent sign
  // is printed as it stands.
  EXPECT_EQ(Show("WAV:wav;MPEG audio:mp3,mp2,mpga;bare,y;100% raw:"),
            ExpectedHead() + "WAV (*.wav) " + end + "MPEG audio (*.mp3, *.mp2, *.mpga) " + end +
                " (*.bare, *.y) " + end + "100% raw () " + end);
}

}  // namespace
