// The /convert functions on their own, and the track stage with /convert against fake sources.
#include "input/track_conversion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "control/conversion_run.h"
#include "fakes.h"
#include "input/tracks.h"
#include "platform/platform.h"
#include "test_support.h"

namespace {

using fakes::FakeSource;
using fakes::Releases;

// The conversion asks the decoding library for each format's sample size, so its tests start
// with the fake library's slots filled, as a run starts with the library loaded.
class WithFakeLibrary : public testing::Test {
 protected:
  // Reset comes first, because it empties the slots that the install then fills. The empty map
  // means that no name opens, which is enough for tests that need just the sample sizes.
  void SetUp() override {
    fakes::Reset();
    fakes::InstallFakeAudiere({});
  }
  // The slots are shared by the whole process and may refer to sources that live on a test's
  // stack, so they are emptied before the next test.
  void TearDown() override { fakes::Reset(); }
};

// Joins the expected lines with the platform's line end, so the tables below need not spell it
// out.
std::string Lines(const std::vector<std::string>& lines) {
  return test_support::Lines(lines, platform::kLineEnd);
}

// Reads little-endian pairs: 0x01, 0x80 makes 0x8001, which the cast turns into -32767. An odd
// last byte is ignored.
std::vector<std::int16_t> Int16s(const std::vector<std::uint8_t>& bytes) {
  std::vector<std::int16_t> values(bytes.size() / 2);
  for (std::size_t i = 0; i < values.size(); ++i) {
    values[i] = static_cast<std::int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
  }
  return values;
}

// Gives the quantiser the two bytes per value that it writes. Without a dither it rounds plainly;
// with one, the caller's generator moves on, so a second call continues its sequence.
std::vector<std::int16_t> Quantized(const std::vector<double>& values, TDither* dither = nullptr) {
  std::vector<std::uint8_t> bytes(values.size() * 2);
  QuantizeToInt16(values.data(), values.size(), dither, bytes.data());
  return Int16s(bytes);
}

// ---- Channels -------------------------------------------------------------------------------

// The down-mix written out as the usual equations, -3 dB = 0.70710678, LFE dropped, each
// output's gains scaled to add up to 1.
struct MixCase {
  std::int32_t Channels;
  std::vector<std::array<double, 2>> Raw;  // before scaling
};

void PrintTo(const MixCase& c, std::ostream* os) {
  *os << c.Channels << " channels";
}

class StereoMixGainsTest : public testing::TestWithParam<MixCase> {};

TEST_P(StereoMixGainsTest, FollowTheStandardDownMixScaledToUnitSum) {
  const MixCase& c = GetParam();
  const auto gains = StereoMixGains(c.Channels);
  // Must hold before the loop, which uses the same index for both lists.
  ASSERT_EQ(gains.size(), c.Raw.size());
  double sum = 0;
  // The left column's sum scales both sides, which works because these layouts are symmetric. For
  // six channels it is 1 + 0.7071 + 0.7071 = 2.4142, so the front gain becomes 0.4142 and the
  // centre gain 0.2929.
  for (const auto& row : c.Raw) sum += row[0];
  double left = 0;
  double right = 0;
  for (std::size_t i = 0; i < gains.size(); ++i) {
    EXPECT_NEAR(gains[i][0], c.Raw[i][0] / sum, 1e-12) << "channel " << i;
    EXPECT_NEAR(gains[i][1], c.Raw[i][1] / sum, 1e-12) << "channel " << i;
    left += gains[i][0];
    right += gains[i][1];
  }
  // Gains that add up to 1 keep a signal at full scale in all channels at full scale, so the mix
  // itself cannot clip.
  EXPECT_NEAR(left, 1.0, 1e-12);
  EXPECT_NEAR(right, 1.0, 1e-12);
}

// One over the square root of 2, the gain that halves the power.
constexpr double kMinus3dB = 0.70710678118654752;
// Each row is one input channel with its share for left and right. Four channels have no centre,
// so their third and fourth rows are a left and a right one. In seven, the single back channel
// gets 0.5 on each side, which is the -3 dB gain applied twice.
INSTANTIATE_TEST_SUITE_P(
    Layouts, StereoMixGainsTest,
    testing::Values(
        MixCase{3, {{1, 0}, {0, 1}, {kMinus3dB, kMinus3dB}}},
        MixCase{4, {{1, 0}, {0, 1}, {kMinus3dB, 0}, {0, kMinus3dB}}},
        MixCase{5, {{1, 0}, {0, 1}, {kMinus3dB, kMinus3dB}, {kMinus3dB, 0}, {0, kMinus3dB}}},
        MixCase{6,
                {{1, 0}, {0, 1}, {kMinus3dB, kMinus3dB}, {0, 0}, {kMinus3dB, 0}, {0, kMinus3dB}}},
        MixCase{7,
                {{1, 0},
                 {0, 1},
                 {kMinus3dB, kMinus3dB},
                 {0, 0},
                 {0.5, 0.5},
                 {kMinus3dB, 0},
                 {0, kMinus3dB}}},
        MixCase{8,
                {{1, 0},
                 {0, 1},
                 {kMinus3dB, kMinus3dB},
                 {0, 0},
                 {kMinus3dB, 0},
                 {0, kMinus3dB},
                 {kMinus3dB, 0},
                 {0, kMinus3dB}}}),
    [](const testing::TestParamInfo<MixCase>& info) {
      return std::to_string(info.param.Channels) + "Channels";
    });

// Compared exactly, since no scaling is involved: one mono channel goes to both sides at full
// gain. The empty list stands for "no layout", and the planning tests below expect tracks with 0
// or 9 channels to be left alone.
TEST(StereoMixGains, MonoAndStereoAreCopiesAndOtherCountsHaveNoLayout) {
  EXPECT_EQ(StereoMixGains(1), (std::vector<std::array<double, 2>>{{1, 1}}));
  EXPECT_EQ(StereoMixGains(2), (std::vector<std::array<double, 2>>{{1, 0}, {0, 1}}));
  EXPECT_TRUE(StereoMixGains(0).empty());
  EXPECT_TRUE(StereoMixGains(9).empty());
  EXPECT_TRUE(StereoMixGains(-1).empty());
}

using MixingToStereo = WithFakeLibrary;

TEST_F(MixingToStereo, MonoIsCopiedToBothChannels) {
  // Four little-endian samples: -32767, 32767, 0 and 0x1234. The results stay in 16-bit steps, not
  // in a range of -1 to 1, and there are two for each frame.
  const std::vector<std::uint8_t> mono = {0x01, 0x80, 0xFF, 0x7F, 0x00, 0x00, 0x34, 0x12};
  std::vector<double> stereo(8);
  MixToStereo(mono.data(), 4, adr::SF_S16, StereoMixGains(1), stereo.data());
  EXPECT_EQ(stereo, (std::vector<double>{-32767, -32767, 32767, 32767, 0, 0, 0x1234, 0x1234}));
}

TEST_F(MixingToStereo, SixChannelsMixLikeTheEquations) {
  // One frame L R C LFE Ls Rs of 16-bit values.
  const std::int16_t frame[6] = {1000, -2000, 3000, 32767, -4000, 5000};
  std::vector<std::uint8_t> bytes;
  for (std::int16_t v : frame) {
    // The low byte goes first, as the 16-bit format has it: -2000 is 0xF830 and is stored as 0x30,
    // 0xF8.
    bytes.push_back(static_cast<std::uint8_t>(v & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
  }
  double stereo[2];
  MixToStereo(bytes.data(), 1, adr::SF_S16, StereoMixGains(6), stereo);
  const double scale = 1 + 2 * kMinus3dB;
  EXPECT_NEAR(stereo[0], (1000 + kMinus3dB * 3000 + kMinus3dB * -4000) / scale, 1e-9);
  EXPECT_NEAR(stereo[1], (-2000 + kMinus3dB * 3000 + kMinus3dB * 5000) / scale, 1e-9);
}

// ---- Sample formats -------------------------------------------------------------------------

struct FormatCase {
  const char* Name;
  std::int32_t Format;
  std::vector<std::uint8_t> Bytes;  // two samples: one stereo frame
  double Left, Right;               // in 16-bit steps
};

void PrintTo(const FormatCase& c, std::ostream* os) {
  *os << c.Name;
}

// The fixture already derives from testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second copy of that base.
class SampleFormatTest : public WithFakeLibrary, public testing::WithParamInterface<FormatCase> {};

TEST_P(SampleFormatTest, ValuesAreScaledToSixteenBitSteps) {
  const FormatCase& c = GetParam();
  double stereo[2];
  MixToStereo(c.Bytes.data(), 1, c.Format, StereoMixGains(2), stereo);
  // Exact equality is possible because the scale factors are powers of two, which a double applies
  // without rounding.
  EXPECT_EQ(stereo[0], c.Left);
  EXPECT_EQ(stereo[1], c.Right);
}

// Copies the value's bytes in the host's own order, the way the decoder's float samples lie in
// memory.
std::vector<std::uint8_t> FloatBytes(float a, float b) {
  std::vector<std::uint8_t> bytes(8);
  std::memcpy(bytes.data(), &a, 4);
  std::memcpy(bytes.data() + 4, &b, 4);
  return bytes;
}

std::vector<std::uint8_t> DoubleBytes(double a, double b) {
  std::vector<std::uint8_t> bytes(16);
  std::memcpy(bytes.data(), &a, 8);
  std::memcpy(bytes.data() + 8, &b, 8);
  return bytes;
}

// Unsigned 8-bit is centred first: 0xFF gives (255 - 128) * 256 = 32512. 24-bit is divided by 256,
// so 0x123480 becomes 4660.5 and keeps its fraction for the dither. Floats are multiplied by
// 32768, and 1.5 gives 49152, past full scale: the mix does not clip, the quantiser does.
INSTANTIATE_TEST_SUITE_P(
    Formats, SampleFormatTest,
    testing::Values(
        FormatCase{"U8Extremes", adr::SF_U8, {0x00, 0xFF}, -32768, 32512},
        FormatCase{"U8Middle", adr::SF_U8, {0x80, 0x81}, 0, 256},
        FormatCase{
            "S24", adr::SF_S24, {0x80, 0x34, 0x12, 0x00, 0x00, 0x80}, 0x123480 / 256.0, -32768},
        FormatCase{"S32",
                   adr::SF_S32,
                   {0xFF, 0xFF, 0xFF, 0x7F, 0x01, 0x00, 0x00, 0x00},
                   2147483647 / 65536.0,
                   1 / 65536.0},
        FormatCase{"F32", adr::SF_F32, FloatBytes(0.5f, -1.0f), 16384, -32768},
        FormatCase{"F64", adr::SF_F64, DoubleBytes(1.5, -0.25), 49152, -8192}),
    [](const testing::TestParamInfo<FormatCase>& info) { return info.param.Name; });

TEST(QuantizeToInt16, RoundsToTheNearestStepAndHalvesGoUp) {
  EXPECT_EQ(Quantized({0.49, 0.5, -0.5, -0.51, 1.5, -1.5, 2.4999, 100.0, -32767.6}),
            (std::vector<std::int16_t>{0, 1, 0, -1, 2, -1, 2, 100, -32768}));
}

// Converting a double outside the target's range to an integer is undefined in C++, so the limits
// must be applied before the cast. 32767.5 would round to 32768, one past the top. NaN fails all
// ordered comparisons, so limits alone do not catch it; it must become 0.
TEST(QuantizeToInt16, ValuesBeyondFullScaleAreClippedNeverWrapped) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(Quantized({32767.4, 32767.5, 32768.0, 49152.0, 1e12, inf, -32768.5, -49152.0, -1e300,
                       -inf, std::numeric_limits<double>::quiet_NaN()}),
            (std::vector<std::int16_t>{32767, 32767, 32767, 32767, 32767, 32767, -32768, -32768,
                                       -32768, -32768, 0}));
}

TEST(TDither, IsTriangularWithinOneStep) {
  TDither dither;
  // Enough draws to keep chance well inside the tolerances: the standard error of the mean is
  // sqrt(1/6 / 400000), about 0.00065, against an allowed 0.005.
  constexpr int kCount = 400000;
  double sum = 0;
  double squares = 0;
  int inner_half = 0;  // |d| < 0.5: three quarters of a triangle on (-1, 1)
  double lowest = 0;
  double highest = 0;
  for (int i = 0; i < kCount; ++i) {
    double d = dither.Next();
    sum += d;
    squares += d * d;
    inner_half += std::fabs(d) < 0.5;
    lowest = std::min(lowest, d);
    highest = std::max(highest, d);
  }
  EXPECT_GT(lowest, -1.0);
  EXPECT_LT(highest, 1.0);
  EXPECT_NEAR(sum / kCount, 0.0, 0.005);
  // The variance of a triangle on (-1, 1) is 1/6. Uniform noise over the same range would give 1/3
  // and fail here.
  EXPECT_NEAR(squares / kCount, 1.0 / 6, 0.003);
  EXPECT_NEAR(static_cast<double>(inner_half) / kCount, 0.75, 0.005);
}

TEST(QuantizeToInt16, DitheredErrorHasZeroMeanAQuarterStepVarianceAndStaysNearTheRounding) {
  // Values of every fraction of a step, as a 24-bit source gives them.
  std::vector<double> values;
  // A ramp from -20000 to about 20000 with a fraction that steps through 0/256 to 255/256. It
  // stays far from full scale, because clipping would add errors that are not the dither's.
  for (int i = 0; i < 300000; ++i)
    values.push_back(-20000 + i * (40000.0 / 300000) + i % 256 / 256.0);
  TDither dither;
  const auto dithered = Quantized(values, &dither);
  const auto rounded = Quantized(values);
  double sum = 0;
  double squares = 0;
  double largest = 0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    double error = dithered[i] - values[i];
    sum += error;
    squares += error * error;
    largest = std::max(largest, std::fabs(error));
    // The dither is smaller than one step, so it can move a value to a neighbour of its rounded
    // result but no further.
    ASSERT_LE(std::abs(dithered[i] - rounded[i]), 1) << "at " << values[i];
  }
  EXPECT_NEAR(sum / values.size(), 0.0, 0.005);
  // Rounding after triangular dither: 1/12 + 1/6, whatever the signal.
  EXPECT_NEAR(squares / values.size(), 0.25, 0.004);
  // Rounding adds at most half a step to a dither of less than one.
  EXPECT_LT(largest, 1.5);
}

// ---- Rates and lengths ----------------------------------------------------------------------

TEST(ResampledFrameCount, IsTheNearestFrameOfLengthTimesTheRateRatio) {
  // The arguments are the length, the source rate and the target rate. The last case needs integer
  // arithmetic: its product fits in 64 bits but is an odd number above 2^53, which a double cannot
  // hold exactly.
  EXPECT_EQ(ResampledFrameCount(1000, 44100, 44902), 1018);          // 1018.19
  EXPECT_EQ(ResampledFrameCount(12345, 48000, 44902), 11548);        // 11548.23
  EXPECT_EQ(ResampledFrameCount(1, 8000, 44902), 6);                 // 5.61
  EXPECT_EQ(ResampledFrameCount(2, 4, 1), 1);                        // 0.5 goes up
  EXPECT_EQ(ResampledFrameCount(26460000, 44100, 44902), 26941200);  // 10 minutes, exact
  EXPECT_EQ(ResampledFrameCount(0, 44100, 48000), 0);
  EXPECT_EQ(ResampledFrameCount(2147483647, 1, 2147483647), 2147483647LL * 2147483647LL);
}

struct RateCase {
  // Index is the track's number. Fit is the rate the compressor calls for, or 0 when there is
  // none; then track 0's rate counts.
  int Index;
  std::int32_t Own, Track0, Fit, Expected;
};

// "Track1Own22050Track0At44100Fit44902", a minus as "Minus".
std::string CaseName(const RateCase& c) {
  // Test names may not contain a minus sign. The value is widened before it is negated, because
  // the lowest 32-bit number has no positive counterpart in 32 bits.
  auto number = [](std::int32_t value) {
    return value < 0 ? "Minus" + std::to_string(-static_cast<std::int64_t>(value))
                     : std::to_string(value);
  };
  return "Track" + std::to_string(c.Index) + "Own" + number(c.Own) + "Track0At" + number(c.Track0) +
         "Fit" + number(c.Fit);
}

void PrintTo(const RateCase& c, std::ostream* os) {
  *os << CaseName(c);
}

class ConvertedSampleRateTest : public testing::TestWithParam<RateCase> {};

TEST_P(ConvertedSampleRateTest, PicksTheFitOrTrack0sRate) {
  const RateCase& c = GetParam();
  EXPECT_EQ(ConvertedSampleRate(c.Index, c.Own, c.Track0, c.Fit), c.Expected);
}

// The limit on the ratio lies between 254.9 and 256.4 and holds both ways: 172 Hz is not raised to
// 44100, nor 44100 lowered to 172, while 173 works in either direction. A rate of zero or below is
// returned as it is, even when a fit is given.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConvertedSampleRateTest,
    testing::Values(RateCase{0, 44100, 44100, 0, 44100},  // raw: kept
                    RateCase{1, 22050, 44100, 0, 44100},  // raw: track 0's
                    RateCase{0, 44100, 44100, 44902, 44902},
                    RateCase{1, 22050, 44100, 44902, 44902},
                    RateCase{1, 48000, 0, 0, 48000},  // no rate to take
                    RateCase{0, 0, 0, 4082, 0},       // nothing to resample
                    RateCase{0, -5, -5, 0, -5}, RateCase{1, 172, 44100, 0, 172},  // 256.4x: too far
                    RateCase{1, 173, 44100, 0, 44100},                            // 254.9x
                    RateCase{1, 44100, 172, 0, 44100}, RateCase{1, 44100, 173, 0, 173}),
    [](const testing::TestParamInfo<RateCase>& info) { return CaseName(info.param); });

// ---- Planning -------------------------------------------------------------------------------

void SetFacts(Track& track, TSourceFormat facts) {
  // Fills in by hand what opening a file would report. No source is attached, so planning has to
  // work from these facts alone.
  track.Channels = facts.Channels;
  track.SampleRate = facts.SampleRate;
  track.FrameCount = facts.FrameCount;
  track.SampleFormat = facts.SampleFormat;
}

using ConversionPlan = WithFakeLibrary;

TEST_F(ConversionPlan, ATrackThatFitsAlreadyIsLeftAlone) {
  Track track;
  // Two channels, 16 bits and the target rate already: a conversion would gain nothing, and the
  // false answer says so.
  SetFacts(track, {2, 44100, 1000, adr::SF_S16});
  EXPECT_FALSE(PlanTrackConversion(track, 44100));
  EXPECT_FALSE(track.Converted);
  EXPECT_EQ(track.FrameCount, 1000);
}

TEST_F(ConversionPlan, TheFactsBecomeThoseOfTheConvertedFrames) {
  Track track;
  SetFacts(track, {6, 48000, 12345, adr::SF_F32});
  ASSERT_TRUE(PlanTrackConversion(track, 44902));
  EXPECT_TRUE(track.Converted);
  EXPECT_EQ(track.Channels, 2);
  EXPECT_EQ(track.SampleRate, 44902);
  EXPECT_EQ(track.SampleFormat, adr::SF_S16);
  EXPECT_EQ(track.FrameCount, 11548);
  // Delivered keeps the facts from before the change. Loading needs both sets: these to interpret
  // what the source hands over, the new ones for the size of the result. The length follows from
  // 12345 * 44902 / 48000 = 11548.23.
  EXPECT_EQ(track.Delivered.Channels, 6);
  EXPECT_EQ(track.Delivered.SampleRate, 48000);
  EXPECT_EQ(track.Delivered.SampleFormat, adr::SF_F32);
  EXPECT_EQ(track.Delivered.FrameCount, 12345);
}

// A rate the resampler cannot reach from the track's own is not asked of it: the track keeps
// its rate (for the rules to refuse), and a stereo 16-bit track is then left alone.
TEST_F(ConversionPlan, ARateOutOfTheResamplersReachKeepsTheTracksOwn) {
  Track mono;
  // 44100 is 441 times 100, too far. The mono track still becomes stereo, with its rate and its 50
  // frames kept.
  SetFacts(mono, {1, 100, 50, adr::SF_S16});
  ASSERT_TRUE(PlanTrackConversion(mono, 44100));
  EXPECT_EQ(mono.SampleRate, 100);
  EXPECT_EQ(mono.FrameCount, 50);
  Track stereo;
  SetFacts(stereo, {2, 100, 50, adr::SF_S16});
  EXPECT_FALSE(PlanTrackConversion(stereo, 44100));
  EXPECT_EQ(stereo.SampleRate, 100);
}

TEST_F(ConversionPlan, WhatCannotBeConvertedIsLeftForTheRulesToRefuse) {
  // Too many channels, none, an unknown sample format and a negative length, one bad fact in each
  // row.
  const TSourceFormat cases[] = {{9, 44100, 10, adr::SF_S16},
                                 {0, 44100, 10, adr::SF_S16},
                                 {2, 44100, 10, 99},
                                 {1, 44100, -1, adr::SF_S16}};
  for (const TSourceFormat& facts : cases) {
    Track track;
    SetFacts(track, facts);
    // 48000 differs from the tracks' 44100, so a false answer comes from the bad fact and not from
    // a track that already fits.
    EXPECT_FALSE(PlanTrackConversion(track, 48000));
    EXPECT_FALSE(track.Converted);
    EXPECT_EQ(track.Channels, facts.Channels);
    EXPECT_EQ(track.SampleRate, facts.SampleRate);
    EXPECT_EQ(track.FrameCount, facts.FrameCount);
  }
}

TEST_F(ConversionPlan, ALengthPastA32BitCountIsClampedForTheLengthRule) {
  Track track;
  // Raising 4000 Hz to 48000 makes 12 times as many frames, 12,000,000,000. Cut down to 32 bits
  // that would turn negative; the clamp keeps it a huge length.
  SetFacts(track, {2, 4000, 1000000000, adr::SF_S16});
  ASSERT_TRUE(PlanTrackConversion(track, 48000));
  EXPECT_EQ(track.FrameCount, std::numeric_limits<std::int32_t>::max());
}

// ---- The track stage with /convert ----------------------------------------------------------

using ConvertTracksTest = WithFakeLibrary;

// The fields of track 1 are 0 and unused when HasTrack1 is false. SamplesPerBlock is 0 for a run
// without a block size to fit.
struct StageCase {
  const char* Name;
  std::int32_t Channels0, Rate0, Format0;
  bool HasTrack1;
  std::int32_t Channels1, Rate1, Format1;
  std::int32_t SamplesPerBlock;
  std::vector<std::string> Lines;
  bool Passes;
};

void PrintTo(const StageCase& c, std::ostream* os) {
  *os << c.Name;
}

class ConvertStageTest : public ConvertTracksTest, public testing::WithParamInterface<StageCase> {};

TEST_P(ConvertStageTest, ReportsTheFileThenWhatItBecomes) {
  const StageCase& c = GetParam();
  // The sources are declared before the tracks that refer to them, so they outlive them. in1 is
  // registered in all cases, but without a second name it is never opened and its count stays 0.
  FakeSource in0("in0", c.Channels0, c.Rate0, c.Format0, 1000);
  FakeSource in1("in1", c.Channels1, c.Rate1, c.Format1, 500);
  fakes::InstallFakeAudiere({{"a", &in0}, {"b", &in1}});
  Track track0;
  Track track1;
  ASSERT_TRUE(OpenTracks("a", c.HasTrack1 ? "b" : "", track0, track1));
  // Starts after the tracks are opened, so the text holds just what the format check prints.
  fakes::StdoutCapture capture;
  TTrackFit fit;
  fit.Convert = true;
  fit.SamplesPerBlock = c.SamplesPerBlock;
  EXPECT_EQ(CheckTrackFormats(track0, track1, fit), c.Passes);
  EXPECT_EQ(capture.Stop(), Lines(c.Lines));
  // Who lets go of the sources depends on the result: after a pass the tracks still hold them and
  // the test releases them, after a refusal the check has already released both. The counts below
  // must be 0 either way.
  if (c.Passes) {
    EXPECT_EQ(track0.Channels, 2);
    EXPECT_EQ(track0.SampleFormat, adr::SF_S16);
    if (c.HasTrack1) {
      EXPECT_EQ(track1.SampleRate, track0.SampleRate);
    }
    EXPECT_TRUE(Releases().empty());
    ReleaseTracks(track0, track1);
  } else {
    EXPECT_FALSE(track0.Source);
    EXPECT_FALSE(track1.Source);
  }
  EXPECT_EQ(in0.References, 0);
  EXPECT_EQ(in1.References, 0);
}

const char* kFormatError = "Error: All tracks are required to have 16-bit samples and 2 channels.";

// A fitted rate is a whole multiple of the block's 4082 sample values: 44100 moves to 11 * 4082 =
// 44902, while 40820 is already 10 * 4082 and stays. Each track is reported as the file has it and
// then, if it changes, as it will be, so track 0's conversion line comes before track 1's report.
// The unknown format 42 shows as 0 bits.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConvertStageTest,
    testing::Values(
        StageCase{"StereoSixteenBitIsNotConverted",
                  2,
                  44100,
                  adr::SF_S16,
                  false,
                  0,
                  0,
                  0,
                  0,
                  {"Track #0: 2 channel(s), 44100 Hz, 16 bits per sample"},
                  true},
        StageCase{"MonoEightBit",
                  1,
                  22050,
                  adr::SF_U8,
                  false,
                  0,
                  0,
                  0,
                  0,
                  {"Track #0: 1 channel(s), 22050 Hz, 8 bits per sample",
                   "Track #0: Converting to 2 channel(s), 22050 Hz, 16 bits per sample"},
                  true},
        StageCase{"Track1TakesTrack0sRate",
                  2,
                  48000,
                  adr::SF_S16,
                  true,
                  6,
                  44100,
                  adr::SF_F32,
                  0,
                  {"Track #0: 2 channel(s), 48000 Hz, 16 bits per sample",
                   "Track #1: 6 channel(s), 44100 Hz, 32 bits per sample",
                   "Track #1: Converting to 2 channel(s), 48000 Hz, 16 bits per sample"},
                  true},
        StageCase{"BothTracksTakeTheFittedRate",
                  2,
                  44100,
                  adr::SF_S16,
                  true,
                  2,
                  22050,
                  adr::SF_S24,
                  4082,
                  {"Track #0: 2 channel(s), 44100 Hz, 16 bits per sample",
                   "Track #0: Converting to 2 channel(s), 44902 Hz, 16 bits per sample",
                   "Track #1: 2 channel(s), 22050 Hz, 24 bits per sample",
                   "Track #1: Converting to 2 channel(s), 44902 Hz, 16 bits per sample"},
                  true},
        StageCase{"ARateTheFitWritesIsKept",
                  2,
                  40820,
                  adr::SF_S16,
                  false,
                  0,
                  0,
                  0,
                  4082,
                  {"Track #0: 2 channel(s), 40820 Hz, 16 bits per sample"},
                  true},
        StageCase{"ARateTooFarFromTrack0sKeepsItsOwnAndIsRefused",
                  2,
                  44100,
                  adr::SF_S16,
                  true,
                  1,
                  100,
                  adr::SF_S16,
                  0,
                  {"Track #0: 2 channel(s), 44100 Hz, 16 bits per sample",
                   "Track #1: 1 channel(s), 100 Hz, 16 bits per sample",
                   "Track #1: Converting to 2 channel(s), 100 Hz, 16 bits per sample",
                   "Error: All tracks are required to have the same sample rate."},
                  false},
        StageCase{"NineChannelsHaveNoLayout",
                  2,
                  44100,
                  adr::SF_S16,
                  true,
                  9,
                  44100,
                  adr::SF_S16,
                  0,
                  {"Track #0: 2 channel(s), 44100 Hz, 16 bits per sample",
                   "Track #1: 9 channel(s), 44100 Hz, 16 bits per sample", kFormatError},
                  false},
        StageCase{"AnUnknownSampleFormatIsRefused",
                  2,
                  44100,
                  42,
                  false,
                  0,
                  0,
                  0,
                  0,
                  {"Track #0: 2 channel(s), 44100 Hz, 0 bits per sample", kFormatError},
                  false}),
    [](const testing::TestParamInfo<StageCase>& info) { return info.param.Name; });

// A source that delivers its frames in order, at most `most_per_read` per call.
class StreamSource : public adr::SampleSource {
 public:
  // The reported length is separate from the bytes, so a test can promise more frames than it
  // delivers. frame_bytes must not be 0, since read divides by it.
  StreamSource(std::int32_t channels, std::int32_t rate, std::int32_t format,
               std::vector<std::uint8_t> bytes, std::int32_t frame_bytes,
               std::int32_t reported_length, std::int32_t most_per_read)
      : channels_(channels),
        rate_(rate),
        format_(format),
        bytes_(std::move(bytes)),
        frame_bytes_(frame_bytes),
        length_(reported_length),
        most_per_read_(most_per_read) {}
  // Just counts and never deletes: the tests keep these objects on the stack and expect the count
  // to return to 0.
  void ADR_CALL ref() override { ++references; }
  void ADR_CALL unref() override { --references; }
  void ADR_CALL getFormat(std::int32_t* channel_count, std::int32_t* sample_rate,
                          std::int32_t* sample_format) override {
    *channel_count = channels_;
    *sample_rate = rate_;
    *sample_format = format_;
  }
  std::int32_t ADR_CALL read(std::int32_t frame_count, void* buffer) override {
    ++reads;
    // The frames still undelivered. The smallest of this, the request and the limit per call is
    // copied, so once the bytes run out the answer is 0, which marks the end.
    std::size_t left = (bytes_.size() - position_) / static_cast<std::size_t>(frame_bytes_);
    auto frames = std::min<std::size_t>(
        {left, static_cast<std::size_t>(frame_count), static_cast<std::size_t>(most_per_read_)});
    std::memcpy(buffer, bytes_.data() + position_, frames * static_cast<std::size_t>(frame_bytes_));
    position_ += frames * static_cast<std::size_t>(frame_bytes_);
    return static_cast<std::int32_t>(frames);
  }
  void ADR_CALL reset() override { position_ = 0; }
  std::int32_t ADR_CALL isSeekable() override { return 0; }
  void ADR_CALL setPosition(std::int32_t) override {}
  std::int32_t ADR_CALL getPosition() override { return 0; }
  std::int32_t ADR_CALL getLength() override { return length_; }

  int references = 0;
  int reads = 0;

 private:
  std::int32_t channels_, rate_, format_;
  std::vector<std::uint8_t> bytes_;
  std::int32_t frame_bytes_;
  std::int32_t length_;
  std::int32_t most_per_read_;
  std::size_t position_ = 0;
};

// The track stage's own calls: report, plan and load one track.
std::vector<std::int16_t> LoadOne(StreamSource& source, std::int32_t target_rate,
                                  std::size_t& frames) {
  Track track;
  track.Source.Hold(&source);
  source.getFormat(&track.Channels, &track.SampleRate, &track.SampleFormat);
  track.FrameCount = source.getLength();
  // This helper is for tracks that need converting. After the call FrameCount is the planned
  // length, which the buffer size below relies on.
  EXPECT_TRUE(PlanTrackConversion(track, target_rate));
  TBuffer buffer;
  // Four bytes for each frame: two channels of 16 bits.
  buffer.SetLength(static_cast<std::size_t>(track.FrameCount) * 4);
  LoadConvertedSamples(track, buffer);
  // Measured after loading, so a load that changed the buffer's length would be noticed.
  frames = buffer.Length() / 4;
  std::vector<std::uint8_t> bytes(buffer.Data(), buffer.Data() + buffer.Length());
  track.Source.Release();
  return Int16s(bytes);
}

TEST_F(ConvertTracksTest, AnEightBitMonoSourceIsReadInChunksAndCopiedExactly) {
  // More frames than one chunk, delivered a few at a time.
  std::vector<std::uint8_t> bytes(200000);
  // 7 is odd, so the low byte of i * 7 runs through all 256 sample values.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
  StreamSource source(1, 11025, adr::SF_U8, bytes, 1, 200000, 70000);
  fakes::InstallFakeAudiere({});
  std::size_t frames = 0;
  auto samples = LoadOne(source, 11025, frames);
  ASSERT_EQ(frames, 200000u);
  for (std::size_t i = 0; i < frames; ++i) {
    // Exact, because the rate stays at 11025 and 8-bit values become whole 16-bit steps; any
    // dither would show as a difference.
    const int expected = (static_cast<int>(bytes[i]) - 128) * 256;
    ASSERT_EQ(samples[2 * i], expected) << i;
    ASSERT_EQ(samples[2 * i + 1], expected) << i;
  }
  // Three reads at the source's limit of 70000 cover 200000 frames, so a loader that asks for all
  // the rest each time could end after three and fail here.
  EXPECT_GE(source.reads, 4);
  EXPECT_EQ(source.references, 0);
}

// Values halfway between two 16-bit steps, from each format that carries more than 16 bits:
// they are dithered, so both neighbours come out, half and half.
TEST_F(ConvertTracksTest, SourcesWiderThanSixteenBitsAreDithered) {
  struct TWideCase {
    const char* Name;
    std::int32_t Format;
    std::vector<std::uint8_t> Sample;  // 100.5 steps
  };
  std::vector<std::uint8_t> f32(4);
  // 100.5 / 32768 equals 201 / 65536, which a float holds exactly, so the value really lies
  // halfway.
  const float half_f32 = 100.5f / 32768;
  std::memcpy(f32.data(), &half_f32, 4);
  std::vector<std::uint8_t> f64(8);
  const double half_f64 = 100.5 / 32768;
  std::memcpy(f64.data(), &half_f64, 8);
  const TWideCase cases[] = {
      {"S24", adr::SF_S24, {0x80, 0x64, 0x00}},        // 100.5 * 256
      {"S32", adr::SF_S32, {0x00, 0x80, 0x64, 0x00}},  // 100.5 * 65536
      {"F32", adr::SF_F32, f32},
      {"F64", adr::SF_F64, f64},
  };
  fakes::InstallFakeAudiere({});
  constexpr std::int32_t kFrames = 4000;
  for (const TWideCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<std::uint8_t> bytes;
    for (std::int32_t i = 0; i < kFrames * 2; ++i)
      bytes.insert(bytes.end(), c.Sample.begin(), c.Sample.end());
    const auto frame_bytes = static_cast<std::int32_t>(c.Sample.size() * 2);
    StreamSource source(2, 44100, c.Format, bytes, frame_bytes, kFrames, kFrames);
    std::size_t frames = 0;
    const auto samples = LoadOne(source, 44100, frames);
    ASSERT_EQ(frames, static_cast<std::size_t>(kFrames));
    const auto low = std::count(samples.begin(), samples.end(), 100);
    const auto high = std::count(samples.begin(), samples.end(), 101);
    // With a dither between -1 and 1, a value of 100.5 can land on 100 or 101 and nowhere else.
    // Plain rounding would give 101 throughout and fail the share checked next.
    EXPECT_EQ(low + high, 2 * kFrames);
    EXPECT_NEAR(static_cast<double>(low) / (2 * kFrames), 0.5, 0.05);
  }
}

TEST_F(ConvertTracksTest, FramesTheSourceDoesNotDeliverStayZero) {
  std::vector<std::uint8_t> bytes(100 * 2, 0x40);  // 100 frames where 300 are reported
  StreamSource source(1, 8000, adr::SF_S16, bytes, 2, 300, 1000);
  std::size_t frames = 0;
  auto samples = LoadOne(source, 8000, frames);
  ASSERT_EQ(frames, 300u);
  // The 100 delivered mono frames fill 200 stereo samples; the other 400 must be zeros rather than
  // whatever the buffer's memory held.
  for (std::size_t i = 0; i < 200; ++i) EXPECT_EQ(samples[i], 0x4040);
  for (std::size_t i = 200; i < 600; ++i) ASSERT_EQ(samples[i], 0) << i;
}

// A source that delivers less than it reported, resampled: what the resampler gives for it is
// in place, and the rest of the planned length stays zero.
TEST_F(ConvertTracksTest, AResampledShortSourceLeavesTheRestZero) {
  std::vector<std::uint8_t> bytes;
  for (int i = 0; i < 1000 * 2; ++i) {
    bytes.push_back(0x00);
    bytes.push_back(0x10);  // 4096
  }
  StreamSource source(2, 22050, adr::SF_S16, bytes, 4, 3000, 1000);  // 1000 of 3000 frames
  std::size_t frames = 0;
  const auto samples = LoadOne(source, 44100, frames);
  ASSERT_EQ(frames, 6000u);
  EXPECT_EQ(samples[2 * 1000], 4096);  // inside the delivered part, which becomes 2000 frames
  // The 1000 delivered frames become 2000 at twice the rate. The check starts 100 frames later to
  // leave room for the end of the resampler's filter.
  for (std::size_t i = 2 * 2100; i < samples.size(); ++i) ASSERT_EQ(samples[i], 0) << i;
}

TEST_F(ConvertTracksTest, AResampledTrackFillsExactlyItsPlannedLength) {
  // Constant level: the resampled frames are that level, except near the ends.
  for (std::int32_t rate : {8000, 22050, 44100, 96000}) {
    // A count that does not divide evenly, so that the rounding of the length is tested: at 8000
    // Hz the exact length is 168444.24 frames.
    const std::int32_t frames_in = 30011;
    std::vector<std::uint8_t> bytes;
    for (std::int32_t i = 0; i < frames_in * 2; ++i) {
      bytes.push_back(0x00);
      bytes.push_back(0x10);  // 4096
    }
    StreamSource source(2, rate, adr::SF_S16, bytes, 4, frames_in, 5000);
    std::size_t frames = 0;
    auto samples = LoadOne(source, 44902, frames);
    const double exact = static_cast<double>(frames_in) * 44902 / rate;
    EXPECT_LE(std::fabs(static_cast<double>(frames) - exact), 0.5) << rate;
    // Both channels hold the same level, so the check is equally good for an odd frame count such
    // as the 30557 at 44100 Hz, where this index falls on a right sample.
    EXPECT_EQ(samples[frames], 4096) << rate;       // the middle frame's left sample
    EXPECT_NE(samples[2 * frames - 1], 0) << rate;  // the last frame is filled
  }
}

// ---- The run with /convert and /compress ---------------------------------------------------

TEST_F(ConvertTracksTest, TheBlockIsAskedOnceBeforeLoadingAndTheFittedRateNeedsNoWarning) {
  // 800 bytes are the 200 stereo frames that the source reports.
  std::vector<std::uint8_t> samples(800, 0x11);
  FakeSource in0("in0", 2, 250, adr::SF_S16, 200, samples);
  fakes::InstallFakeAudiere({{"a", &in0}});
  fakes::InstallFakeCompressor({});  // b = 100: 250 Hz fits to 200 Hz
  test_support::TempDir dir;
  std::string path = (dir / "out.xa").string();
  fakes::StdoutCapture capture;
  RunConversion(path, "a", "", true, false, true);
  EXPECT_EQ(capture.Stop(),
            Lines({"Track #0: 2 channel(s), 250 Hz, 16 bits per sample",
                   "Track #0: Converting to 2 channel(s), 200 Hz, 16 bits per sample",
                   "Track #0: Loading samples", "Track #0: Compressing", "Track #0: Writing"}));
  const auto& events = fakes::Events();
  // The next check takes six elements from the front, which must exist.
  ASSERT_GE(events.size(), 6u);
  // The rate can be planned only once the block size is known, so the compressor is opened, asked
  // and released before the first read. Later events are left open here.
  EXPECT_EQ(std::vector<std::string>(events.begin(), events.begin() + 6),
            std::vector<std::string>({"open a 0", "ref in0", "GetIMAManager 2048 0 2 guid",
                                      "IMAGetDecompSizeBySize 7 2048", "ReleaseIMAManager 7",
                                      "read in0 200"}));
  EXPECT_EQ(Releases(), std::vector<std::string>({"unref in0"}));
  // 200 frames at 250 Hz become 160 at 200 Hz, which are 320 sample values; the 20 beyond the
  // third block are not written.
  auto file = test_support::ReadFileBytes(path);
  // 160 resampled frames: 3 whole blocks of 100 sample values, 2048 fake bytes each.
  ASSERT_EQ(file.size(), 2048u + 3 * 2048u);
  // 200 fits in one byte, so this byte alone tells the converted rate from the source's 250.
  EXPECT_EQ(file[8], 200);  // the header's rate is the audio's
}

TEST_F(ConvertTracksTest, ACompressorThatCannotBeMadeFailsWhereItAlwaysDoes) {
  std::vector<std::uint8_t> samples(400, 0x22);
  FakeSource in0("in0", 1, 44100, adr::SF_S16, 200, samples);
  fakes::InstallFakeAudiere({{"a", &in0}});
  fakes::TFakeCompressor compressor;
  // A negative handle means that no compressor could be made. The early question about the block
  // size then prints nothing and gives no rate to fit; the error appears after loading, when the
  // compressor is needed for the samples.
  compressor.HandleResult = -5;
  fakes::InstallFakeCompressor(compressor);
  test_support::TempDir dir;
  std::string path = (dir / "out.xa").string();
  fakes::StdoutCapture capture;
  RunConversion(path, "a", "", true, false, true);
  // Nothing to fit the rate to: only the channels change.
  EXPECT_EQ(capture.Stop(),
            Lines({"Track #0: 1 channel(s), 44100 Hz, 16 bits per sample",
                   "Track #0: Converting to 2 channel(s), 44100 Hz, 16 bits per sample",
                   "Track #0: Loading samples",
                   "Error: Loading IMA compressor failed. Reason: unknown error code."}));
  // The failed run still lets go of its source, exactly once, and leaves no output file behind.
  EXPECT_EQ(Releases(), std::vector<std::string>({"unref in0"}));
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
