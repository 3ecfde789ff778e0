// A batch's plan before anything runs: /each's XA names, a list's lines, and the names two
// conversions would both write.
#include "control/batch_plan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Nothing is converted here: the tests look only at the plan. One calls EachXAName on pairs of
// input and folder; the other two fill a vector of TBatchConversion, from a list's text or from
// /each's files, and read it by index in the order of adding. A refused conversion keeps its place
// with Refused set, so indexes do not shift. Messages about a single list line stay in that
// entry's own Lines, while those about clashes go to the output being collected at that moment.
TEST(BatchPlan, EachNamesTheXAFileAfterItsInput) {
  struct TCase {
    const char* Input;
    std::optional<std::string> Folder;
    const char* XAName;
  };
  const TCase cases[] = {
      {"theme.flac", std::nullopt, "theme.xa"},
      {"music/level 1.final.wav", std::nullopt, "music/level 1.final.xa"},
      {"/abs/path/boom", std::nullopt, "/abs/path/boom.xa"},
      {"dir.d/noext", std::nullopt, "dir.d/noext.xa"},
      {".hidden", std::nullopt, ".hidden.xa"},
      {"in/theme.flac", "out", "out/theme.xa"},
      {"in/theme.flac", "out/", "out/theme.xa"},
      {"theme.xa", "build/xa", "build/xa/theme.xa"},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(EachXAName(c.Input, c.Folder), c.XAName) << c.Input;
  }
}

TEST(BatchPlan, AListLineIsAConversionWithTheCommandLinesOptions) {
  std::vector<TBatchConversion> batch;
  AddListConversions(
      "  # a comment line\n"
      "out.xa \"a b.wav\" /parallel#x\n"
      "\"two tracks.xa\" day.wav night.ogg   # the comment\r\n"
      "\n"
      "   \n"
      "\"\"\n"
      "lonely.xa /parallel\n"
      "x.xa in.wav /each\n"
      "many.xa 1.wav 2.wav 3.wav",  // the last line without its end
      "list.txt", {"/compress"}, batch);
  ASSERT_EQ(batch.size(), 5u);

  EXPECT_EQ(batch[0].Values.XAFile, "out.xa");
  EXPECT_EQ(batch[0].Values.InFile0, "a b.wav");
  // The line itself has no /compress; it comes from the options handed to AddListConversions.
  EXPECT_TRUE(batch[0].Values.Compress);
  EXPECT_FALSE(batch[0].Values.Parallel);  // "/parallel#x" is an unknown option
  ASSERT_EQ(batch[0].Lines.Lines.size(), 1u);
  EXPECT_EQ(batch[0].Lines.Lines[0].Text, "Warning: Unknown option \"parallel#x\".");
  EXPECT_FALSE(batch[0].Refused);

  EXPECT_EQ(batch[1].Title, "\"day.wav\" + \"night.ogg\" -> \"two tracks.xa\"");
  EXPECT_TRUE(batch[1].Lines.Lines.empty());

  EXPECT_TRUE(batch[2].Refused);
  EXPECT_EQ(batch[2].Title, "line 7 of \"list.txt\"");
  ASSERT_EQ(batch[2].Lines.Lines.size(), 1u);
  EXPECT_EQ(batch[2].Lines.Lines[0].Text, "Error: Line 7 of \"list.txt\" names no input.");
  EXPECT_TRUE(batch[2].Lines.ErrorWritten);

  EXPECT_TRUE(batch[3].Refused);
  EXPECT_EQ(batch[3].Lines.Lines[0].Text, "Error: Line 8 of \"list.txt\" is a batch of its own.");

  EXPECT_EQ(batch[4].Values.InFile1, "2.wav");
  ASSERT_EQ(batch[4].Lines.Lines.size(), 1u);
  EXPECT_EQ(batch[4].Lines.Lines[0].Text, "Warning: Unexpected parameter \"3.wav\".");
}

TEST(BatchPlan, TwoConversionsWritingOneFileAreBothRefused) {
  std::vector<TBatchConversion> batch;
  TCommandLine values;
  values.Each = true;
  values.EachFiles = {"a.wav", "b.wav", "a.flac", "sub/../c.wav", "c.ogg", "d.wav", "a.ogg"};
  values.OutFolder = "out";
  AddEachConversions(values, batch);
  // Entry 4 is c.ogg. The respelling shows that names are not compared as plain text; the message
  // quotes the first writer's spelling, out/c.xa.
  batch[4].Values.XAFile = "./out/c.xa";  // another spelling of out/c.xa
  // A list's two-track line onto one of them.
  TBatchConversion pair;
  pair.Values.XAFile = "out/d.xa";
  pair.Values.InFile0 = "x.wav";
  pair.Values.InFile1 = "y.wav";
  batch.push_back(pair);
  TCollectedOutput lines;
  {
    TCollectOutput collect(lines);
    RefuseClashes(batch);
  }
  std::vector<bool> refused;
  for (const TBatchConversion& conversion : batch) refused.push_back(conversion.Refused);
  // Entries 0, 2 and 6 share out/a.xa, 3 and 4 share out/c.xa, and 5 and 7 share out/d.xa; only
  // b.wav at index 1 stands alone. The messages follow the first entry of each group: 0, 3, 5.
  EXPECT_EQ(refused, (std::vector<bool>{true, false, true, true, true, true, true, true}));
  ASSERT_EQ(lines.Lines.size(), 3u);
  EXPECT_EQ(lines.Lines[0].Text,
            "Error: \"out/a.xa\" would be written by \"a.wav\", \"a.flac\" and \"a.ogg\"; none "
            "of them is converted.");
  EXPECT_EQ(lines.Lines[1].Text,
            "Error: \"out/c.xa\" would be written by \"sub/../c.wav\" and \"c.ogg\"; none of them "
            "is converted.");
  EXPECT_EQ(lines.Lines[2].Text,
            "Error: \"out/d.xa\" would be written by \"d.wav\" and \"x.wav\" + \"y.wav\"; none "
            "of them is converted.");
}

}  // namespace
