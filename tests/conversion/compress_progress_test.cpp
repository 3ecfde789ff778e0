// The /compress progress line: its text, and what it draws on a terminal.
#include "compress/compress_progress.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "common/ima_binding.h"

namespace {

struct TLineCase {
  std::int64_t Done;
  std::int64_t Total;
  double Elapsed;
  const char* Line;
};

void PrintTo(const TLineCase& c, std::ostream* os) {
  *os << c.Done << " of " << c.Total << " blocks after " << c.Elapsed << " s";
}

class CompressProgressLineTest : public testing::TestWithParam<TLineCase> {};

TEST_P(CompressProgressLineTest, GivesTheShareAndTheTimeLeft) {
  const TLineCase& c = GetParam();
  EXPECT_EQ(CompressProgressLine(c.Done, c.Total, c.Elapsed), c.Line);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CompressProgressLineTest,
    testing::Values(
        // Too early for an estimate.
        TLineCase{1, 100, 0.1, "xapack: compressing, 1 % of blocks done"},
        TLineCase{0, 100, 3.0, "xapack: compressing, 0 % of blocks done"},
        TLineCase{25, 100, 2.0, "xapack: compressing, 25 % of blocks done, about 6 s left"},
        TLineCase{10, 1000, 10.0,
                  "xapack: compressing, 1 % of blocks done, about 16 min 30 s left"},
        TLineCase{999, 1000, 100.0, "xapack: compressing, 99 % of blocks done, about 0 s left"},
        TLineCase{1000, 1000, 100.0, "xapack: compressing, 100 % of blocks done"},
        TLineCase{0, 0, 1.0, "xapack: compressing, 100 % of blocks done"}),
    [](const testing::TestParamInfo<TLineCase>& info) {
      return std::to_string(info.param.Done) + "Of" + std::to_string(info.param.Total);
    });

// Standard error on a pseudo-terminal while it lives; Take() reads what reached the terminal.
class StandardErrorOnTerminal {
 public:
  StandardErrorOnTerminal() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    const int terminal = open(ptsname(master_), O_RDWR | O_NOCTTY);
    if (terminal < 0) return;
    saved_ = dup(2);
    dup2(terminal, 2);
    close(terminal);
  }
  ~StandardErrorOnTerminal() {
    if (saved_ >= 0) {
      dup2(saved_, 2);
      close(saved_);
    }
    if (master_ >= 0) close(master_);
  }
  StandardErrorOnTerminal(const StandardErrorOnTerminal&) = delete;
  StandardErrorOnTerminal& operator=(const StandardErrorOnTerminal&) = delete;
  bool Ready() const { return saved_ >= 0; }

  // Everything written so far: read until the terminal has nothing more for a while.
  std::string Take() {
    std::string text;
    pollfd readable{master_, POLLIN, 0};
    while (poll(&readable, 1, 200) == 1 && (readable.revents & POLLIN) != 0) {
      char buffer[512];
      const ssize_t got = read(master_, buffer, sizeof buffer);
      if (got <= 0) break;
      text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
  }

 private:
  int master_ = -1;
  int saved_ = -1;
};

std::int32_t IMA_CALL NoProgressWanted(std::int32_t, IMAProgressCallback, void*) {
  return 0;
}

// Standard error on a terminal, and a library that reports progress, for each test.
class ProgressOnTerminal : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(terminal_.Ready());
    IMAHeader.IMASetProgressCallback = NoProgressWanted;
  }
  void TearDown() override { IMAHeader = saved_; }

  StandardErrorOnTerminal terminal_;
  const TIMABinding saved_ = IMAHeader;
};

// On a terminal, with a library that reports: reports out of range draw nothing, a track that
// drew nothing erases nothing, the first report is drawn at once, and the line is blanked when
// its track is done, the next track's first report drawn at once again, counting on from the
// blocks before.
TEST_F(ProgressOnTerminal, DrawsAndBlanksTheLineAfterEachTrack) {
  TCompressProgress progress;
  StartCompressProgress(progress, 300);
  EXPECT_TRUE(progress.Shown);
  ReportCompressProgress(&progress, -1, 100);
  ReportCompressProgress(&progress, 5, -1);
  EndTrackProgress(progress, 0);
  EXPECT_EQ(terminal_.Take(), "");

  ReportCompressProgress(&progress, 50, 100);
  const std::string first = terminal_.Take();
  EXPECT_TRUE(first.starts_with("\rxapack: compressing, 16 % of blocks done")) << first;
  EndTrackProgress(progress, 100);
  const std::string blank = terminal_.Take();
  std::string blanks(first.size() + 1, ' ');  // the line's width, between two returns
  blanks.front() = '\r';
  blanks.back() = '\r';
  EXPECT_EQ(blank, blanks);
  ReportCompressProgress(&progress, 11, 200);
  EXPECT_TRUE(terminal_.Take().starts_with("\rxapack: compressing, 37 % of blocks done"));
}

// Redrawn once the interval has passed: an estimate of the time left once half a second has,
// and a shorter line blanks what is left of the longer one before it.
TEST_F(ProgressOnTerminal, AShorterLineBlanksTheRestOfTheLongerOne) {
  TCompressProgress progress;
  StartCompressProgress(progress, 100);
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  ReportCompressProgress(&progress, 10, 100);
  const std::string with_estimate = terminal_.Take();
  EXPECT_TRUE(with_estimate.starts_with("\rxapack: compressing, 10 % of blocks done, about "))
      << with_estimate;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ReportCompressProgress(&progress, 100, 100);
  const std::string done = "xapack: compressing, 100 % of blocks done";
  std::string redrawn = std::string("\r").append(done);
  redrawn.append(with_estimate.size() - redrawn.size(), ' ');
  EXPECT_EQ(terminal_.Take(), redrawn);
}

// A library without progress reports draws nothing, also on a terminal.
TEST_F(ProgressOnTerminal, IsNotShownWithoutTheLibrarysReports) {
  IMAHeader.IMASetProgressCallback = nullptr;
  TCompressProgress progress;
  StartCompressProgress(progress, 300);
  EXPECT_FALSE(progress.Shown);
  ReportCompressProgress(&progress, 50, 100);
  EndTrackProgress(progress, 100);
  EXPECT_EQ(terminal_.Take(), "");
}

}  // namespace
