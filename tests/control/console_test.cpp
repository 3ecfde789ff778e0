// The console at its edges: a piece of a line longer than the buffer, the pieces of a collected
// line, collected lines passed on to a standard output that fails (each failure is reported
// once, the first), and a failed write that ends the run.
#include "common/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "test_support.h"

namespace {

const std::string kEnd(platform::kLineEnd);

// Standard output (or another descriptor) on another file while it lives.
class Redirected {
 public:
  Redirected(int fd, const char* path, int flags) : fd_(fd) {
    std::fflush(nullptr);
    const int file = open(path, flags, 0600);
    saved_ = dup(fd);
    dup2(file, fd);
    close(file);
  }
  ~Redirected() {
    std::fflush(nullptr);
    dup2(saved_, fd_);
    close(saved_);
  }
  Redirected(const Redirected&) = delete;
  Redirected& operator=(const Redirected&) = delete;

 private:
  int fd_;
  int saved_;
};

std::string Text(const std::filesystem::path& path) {
  const auto bytes = test_support::ReadFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

TEST(Console, APieceLongerThanTheBufferIsPassedOnBeforeItsLineEnds) {
  test_support::TempDir dir;
  const std::string path = (dir / "stdout").string();
  const std::string piece(70000, 'p');
  Redirected out(1, path.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
  WriteText(piece);
  EXPECT_EQ(Text(path), piece);
  WriteLine("!");
  EXPECT_EQ(Text(path), piece + "!" + kEnd);
}

TEST(Console, ThePiecesOfACollectedLineStayOneLine) {
  TCollectedOutput output;
  {
    TCollectOutput collect(output);
    WriteText("a");
    WriteText("b");
    WriteLine("c");
    WriteReason("in.wav", "why");
    WriteText("d");
  }
  ASSERT_EQ(output.Lines.size(), 3u);
  EXPECT_EQ(output.Lines[0].Text, "abc");
  EXPECT_TRUE(output.Lines[0].Ended && !output.Lines[0].ToStandardError);
  EXPECT_EQ(output.Lines[1].Text, "xapack: in.wav: why");
  EXPECT_TRUE(output.Lines[1].Ended && output.Lines[1].ToStandardError);
  EXPECT_EQ(output.Lines[2].Text, "d");
  EXPECT_FALSE(output.Lines[2].Ended);
}

TCollectedLine Out(const char* text, bool ended) {
  return TCollectedLine{false, text, ended};
}
TCollectedLine Err(const char* text, bool ended) {
  return TCollectedLine{true, text, ended};
}

// Standard output on a full device: every write there fails, the call returns the first error,
// and the lines for standard error still reach it, in their place.
TEST(Console, CollectedLinesOnAFailingStandardOutputReturnTheFirstError) {
  struct TCase {
    const char* Name;
    const char* Heading;
    std::vector<TCollectedLine> Lines;
    const char* Stderr;
  };
  const TCase cases[] = {
      {"heading fails, then an open piece before a reason, then a line",
       "Job 1",
       {Out("open ", false), Err("reason, open", false), Out("line", true), Out("more", true),
        Err("reason", true)},
       "reason, openreason\n"},
      {"an open piece fails before the reason", "", {Out("open", false), Err("e", true)}, "e\n"},
      {"a whole line fails", "", {Out("line", true)}, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    test_support::TempDir dir;
    const std::string err_path = (dir / "stderr").string();
    TCollectedOutput output;
    output.Lines = c.Lines;
    int error = 0;
    {
      Redirected out(1, "/dev/full", O_WRONLY);
      Redirected err(2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
      error = PassOnCollected(c.Heading, output);
    }
    EXPECT_EQ(error, ENOSPC);
    EXPECT_EQ(Text(err_path), c.Stderr);
  }
}

// A failed write to standard output ends the run with the system's reason, where the text was
// left open and only the end passes it on too.
TEST(ConsoleDeathTest, AFailedWriteEndsTheRunWithTheReason) {
  const std::string piece(70000, 'p');
  EXPECT_EXIT(
      {
        Redirected out(1, "/dev/full", O_WRONLY);
        WriteText(piece);
      },
      testing::ExitedWithCode(1),
      "^xapack: cannot write to standard output: No space left on device\n$");
  EXPECT_EXIT(
      {
        Redirected out(1, "/dev/full", O_WRONLY);
        WriteText("open");
        FinishConsole();
      },
      testing::ExitedWithCode(1),
      "^xapack: cannot write to standard output: No space left on device\n$");
}

TEST(FormatMessage, AnEmptyResultIsAnEmptyText) {
  EXPECT_EQ(FormatMessage("%s", ""), "");
  EXPECT_EQ(FormatMessage("%d-%s", 7, "x"), "7-x");
}

}  // namespace
