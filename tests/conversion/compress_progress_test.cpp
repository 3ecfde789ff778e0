// The text of the /compress progress line.
#include "compress/compress_progress.h"

#include <gtest/gtest.h>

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
        TLineCase{1000, 1000, 100.0, "xapack: compressing, 100 % of blocks done"}),
    [](const testing::TestParamInfo<TLineCase>& info) {
      return std::to_string(info.param.Done) + "Of" + std::to_string(info.param.Total);
    });

}  // namespace
