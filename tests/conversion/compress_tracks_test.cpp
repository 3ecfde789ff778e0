/*
 * Runs the compress stage and its rate and number helpers against fakes, so that exact output
 * lines and library calls can be compared. The fixture opens, checks and loads tracks from fake
 * sources, clears the event log, then calls CompressTracks with a configurable fake compressor
 * while standard output is captured. Tests read the outcome from the fixture's tracks, buffers and
 * data_rate and from the shared event log, which is reset around each fixture test. Together the
 * cases pin an order of checks: block size, rate, track length, then the warning and the work on
 * the tracks, with the new rate and data rate stored only on success.
 */
#include "compress/compress_tracks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "common/decimal_format.h"
#include "fakes.h"
#include "input/tracks.h"
#include "platform/platform.h"
#include "xa/rate_fit.h"

namespace {

using fakes::Events;
using fakes::FakeSource;

// A string rather than the platform's own constant, so that expected texts can be joined with +.
const std::string kEnd(platform::kLineEnd);

// ---- The rate fit and the distortion text, b = 100 ----

struct FitCase {
  std::int32_t Rate;
  // The expected multiple of 100, or 0 when the rate is at most half a block.
  std::int32_t Fitted;
  const char* Distortion;  // nullptr: no warning, the rate is a multiple already
};

// GoogleTest finds PrintTo through the namespace of its argument and uses it in failure messages;
// without it a case would be shown as raw bytes.
void PrintTo(const FitCase& c, std::ostream* os) {
  *os << c.Rate << " Hz";
}

class FitSampleRateTest : public testing::TestWithParam<FitCase> {};

// The distortion is the change relative to the source rate. For 250 Hz, 250 / 100 = 2.5 goes to
// the even 2, so 200 Hz, and (200 - 250) / 250 is -20.00 %. For 350 Hz, 3.5 goes to the even 4, so
// 400 Hz and +14.29 %.
TEST_P(FitSampleRateTest, RoundsToTheNearestMultipleTiesToEven) {
  const FitCase& c = GetParam();
  std::int32_t fitted = FitSampleRate(c.Rate, 100);
  EXPECT_EQ(fitted, c.Fitted);
  // Rows without a warning skip the percentage, which also keeps the row with rate 0 from dividing
  // by zero.
  if (c.Distortion != nullptr) {
    EXPECT_EQ(FormatFixedTwoDecimals(RateDistortionPercent(fitted, c.Rate), "."), c.Distortion);
  }
}

std::vector<FitCase> FitCases() {
  std::vector<FitCase> cases = {{220, 200, "-9.09"},    {250, 200, "-20.00"}, {350, 400, "14.29"},
                                {150, 200, "33.33"},    {70, 100, "42.86"},   {300, 300, nullptr},
                                {0, 0, nullptr},        {51, 100, "96.08"},   {450, 400, "-11.11"},
                                {44100, 44100, nullptr}};
  // Rates up to half a block fit to 0, a distortion of -100 %. The tie at 50 belongs here, since
  // 0.5 goes to the even 0; 51 in the table above is the first rate that reaches 100.
  for (std::int32_t rate = 1; rate <= 50; ++rate) cases.push_back({rate, 0, "-100.00"});
  return cases;
}

// The rate alone makes the test name, and GoogleTest wants names to be unique, so a rate may stand
// in the table or in the loop's range 1 to 50, not in both.
INSTANTIATE_TEST_SUITE_P(BlockOf100, FitSampleRateTest, testing::ValuesIn(FitCases()),
                         [](const testing::TestParamInfo<FitCase>& info) {
                           return std::to_string(info.param.Rate) + "Hz";
                         });

// With a block of 4082 the tie lies at 2041, which goes to 0. With 101 half a block is 50.5, so no
// whole rate is a tie: 50 falls to 0 and 51 rises to 101.
TEST(FitSampleRate, TiesGoToTheEvenMultipleForOddBlocks) {
  EXPECT_EQ(FitSampleRate(2041, 4082), 0);
  EXPECT_EQ(FitSampleRate(2042, 4082), 4082);
  EXPECT_EQ(FitSampleRate(6123, 4082), 8164);   // 1.5 -> 2
  EXPECT_EQ(FitSampleRate(10205, 4082), 8164);  // 2.5 -> 2
  EXPECT_EQ(FitSampleRate(44100, 4082), 44902);
  EXPECT_EQ(FitSampleRate(51, 101), 101);
  EXPECT_EQ(FitSampleRate(50, 101), 0);
}

// Ties the two functions together at their common border. For b = 100 the lowest rate is 51,
// because the tie at 50 goes to 0; for b = 101 it is 51 as well, just above 50.5. For b = 1 it is
// 1, and the rate below it is 0 itself.
TEST(LowestCompressibleRate, IsTheFirstRateThatDoesNotFitToZero) {
  for (std::int32_t b : {1, 2, 3, 100, 101, 4082, 4083, 65535}) {
    std::int32_t lowest = LowestCompressibleRate(b);
    EXPECT_EQ(FitSampleRate(lowest - 1, b), 0) << b;
    EXPECT_EQ(FitSampleRate(lowest, b), b) << b;
  }
}

struct FormatCase {
  // A long double can keep 0.004999999999999999999 apart from 0.005, where a double would round
  // both to one value and the rounding cases would test the same input twice.
  long double Value;
  const char* Separator;
  const char* Text;
};

// The value in its shortest form that reads back as the same value: "-0.004", but
// "0.00499999999999999999989" where the case is that value just below 0.005.
std::string ValueText(long double value) {
  // At least the integer digits, so that -20 is not written "-2e+01".
  const long double size = std::fabs(value);
  // For -20, log10(20) is about 1.3, which gives 1 + 1 = 2 starting digits. Values below 1, and
  // those from 1e18 up, start at one digit; the upper bound also keeps infinity out of the cast to
  // int, and NaN fails the first comparison.
  const int first = size >= 1 && size < 1e18L ? static_cast<int>(std::log10(size)) + 1 : 1;
  std::string text;
  // 21 significant digits are enough to tell apart long doubles with a 64-bit mantissa, so for
  // finite values of that type the loop ends with a text that reads back exactly.
  for (int digits = first; digits <= 21; ++digits) {
    std::ostringstream out;
    out << std::setprecision(digits) << value;
    text = out.str();
    std::istringstream in(text);
    long double back = 0;
    // NaN is unequal to itself and never stops the loop early; the text of the last round is then
    // used, which is the same in each round.
    if (in >> back && back == value) break;
  }
  return text;
}

void PrintTo(const FormatCase& c, std::ostream* os) {
  *os << ValueText(c.Value) << " with " << c.Separator;
}

// The same as a test name: "Minus0p004_Point".
std::string CaseName(const FormatCase& c) {
  // GoogleTest accepts only letters, digits and underscores in these names, and they must differ.
  // The sign of zero therefore counts: 0.0 becomes "0_Point" and -0.0 becomes "Minus0_Point". The
  // plus of an exponent is dropped, so "1e+20" turns into "1e20".
  std::string name;
  for (char ch : ValueText(c.Value)) {
    if (ch == '-') {
      name += "Minus";
    } else if (ch == '.') {
      name += 'p';
    } else if (ch != '+') {
      name += ch;
    }
  }
  // Separators other than point and comma share one suffix, so two such cases with the same value
  // would get the same name.
  const std::string separator = c.Separator;
  return name + (separator == "." ? "_Point" : separator == "," ? "_Comma" : "_OtherSeparator");
}

class FixedTwoDecimalsTest : public testing::TestWithParam<FormatCase> {};

// Rounding takes two steps: first to 18 significant digits, then half away from zero to two
// decimals. 2.675 is stored a little too low, but its 18 digits read 2.675 exactly and so give
// 2.68. 0.0049999999999999 keeps its nines within 18 digits and gives 0.00.
TEST_P(FixedTwoDecimalsTest, RoundsTheEighteenDigitFormHalfAwayFromZero) {
  EXPECT_EQ(FormatFixedTwoDecimals(GetParam().Value, GetParam().Separator), GetParam().Text);
}

// The expected text of the last case is split before "00" because a hex escape takes in the hex
// digits that follow it: written in one piece, the zeros would become part of \xab.
INSTANTIATE_TEST_SUITE_P(
    Cases, FixedTwoDecimalsTest,
    testing::Values(FormatCase{-20.0L, ".", "-20.00"}, FormatCase{-20.0L, ",", "-20,00"},
                    FormatCase{0.0L, ".", "0.00"}, FormatCase{-0.0L, ".", "0.00"},
                    FormatCase{-0.004L, ".", "0.00"},  // rounds to zero: no minus sign
                    FormatCase{-0.005L, ".", "-0.01"}, FormatCase{0.005L, ".", "0.01"},
                    FormatCase{1.125L, ".", "1.13"},  // an exact binary tie goes away from zero
                    FormatCase{-1.125L, ".", "-1.13"},
                    FormatCase{2.675L, ".", "2.68"},  // binary value just below, 18 digits at .675
                    FormatCase{9.995L, ".", "10.00"}, FormatCase{99.995L, ",", "100,00"},
                    FormatCase{0.004999999999999999999L, ".", "0.01"},
                    FormatCase{0.0049999999999999L, ".", "0.00"},
                    FormatCase{1.8185941043083900L, ".", "1.82"},
                    FormatCase{123456.789L, ".", "123456.79"}, FormatCase{0.0001L, ".", "0.00"},
                    FormatCase{1e20L, ".", "100000000000000000000.00"},
                    FormatCase{7.0L, ".", "7.00"},
                    // No number: written as the C library writes it.
                    FormatCase{std::numeric_limits<long double>::infinity(), ".", "inf"},
                    FormatCase{-std::numeric_limits<long double>::infinity(), ",", "-inf"},
                    FormatCase{std::numeric_limits<long double>::quiet_NaN(), ".", "nan"},
                    // A separator of several bytes (Pashto's, in UTF-8) is written whole.
                    FormatCase{-20.0L, "\xd9\xab",
                               "-20\xd9\xab"
                               "00"}),
    [](const testing::TestParamInfo<FormatCase>& info) { return CaseName(info.param); });

// ---- CompressTracks with a fake compressor ----

class CompressTracksTest : public testing::Test {
 protected:
  // The fakes and their event log are shared by the whole test program, so they are reset before a
  // test, against what ran earlier, and after it, so that no pointer to the test's local sources
  // stays installed.
  void SetUp() override { fakes::Reset(); }
  void TearDown() override { fakes::Reset(); }

  // Opens, checks and loads the fakes; the log starts empty afterwards.
  void Load(FakeSource* in0, FakeSource* in1) {
    // Only the names put in this map are known to the fake library. "b" is added when a second
    // source is given, and otherwise the empty name below stands for no track 1.
    std::map<std::string, FakeSource*> sources = {{"a", in0}};
    if (in1 != nullptr) sources["b"] = in1;
    fakes::InstallFakeAudiere(sources);
    fakes::StdoutCapture capture;
    // ASSERT_TRUE needs a function that returns void, which is why Load reports no result.
    ASSERT_TRUE(OpenTracks("a", in1 != nullptr ? "b" : "", track0, track1));
    ASSERT_TRUE(CheckTrackFormats(track0, track1));
    LoadTrackSamples(track0, track1, buffer0, buffer1);
    capture.Stop();
    Events().clear();
  }

  // The fake is installed here rather than in SetUp, so each test can set handle, block size and
  // fault codes first. The capture starts after Load's own output, so the text holds what
  // CompressTracks prints and nothing else.
  bool Compress(const fakes::TFakeCompressor& compressor, std::string& output) {
    fakes::InstallFakeCompressor(compressor);
    fakes::StdoutCapture capture;
    bool result = CompressTracks(track0, track1, buffer0, buffer1, data_rate);
    output = capture.Stop();
    return result;
  }

  std::vector<std::uint8_t> Content(const TBuffer& buffer) const {
    return std::vector<std::uint8_t>(buffer.Data(), buffer.Data() + buffer.Length());
  }

  Track track0;
  Track track1;
  TBuffer buffer0;
  TBuffer buffer1;
  // A start value the stage does not compute in these tests: finding -1 afterwards shows that a
  // failed run left the caller's data rate alone.
  std::int32_t data_rate = -1;
};

// The pattern repeats only after 256 bytes, so shifted or swapped data is noticed. Each byte
// depends on its position alone: Samples(450) cut to 400 bytes equals Samples(400).
std::vector<std::uint8_t> Samples(std::size_t bytes) {
  std::vector<std::uint8_t> data(bytes);
  for (std::size_t i = 0; i < bytes; ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return data;
}

// The fake's compressed form of whole blocks of 100 sample values: each block's low bytes, then
// 0xEE to 2048 bytes.
std::vector<std::uint8_t> FakeCompressed(const std::vector<std::uint8_t>& bytes) {
  // 200 bytes are 100 values of two bytes, of which the first, low byte is kept. Each whole block
  // yields 100 bytes and 1948 bytes of filling, so 400 input bytes become 4096; a part block at
  // the end is ignored.
  std::vector<std::uint8_t> out;
  for (std::size_t block = 0; block < bytes.size() / 200; ++block) {
    for (std::size_t i = 0; i < 100; ++i) out.push_back(bytes[block * 200 + i * 2]);
    out.resize(out.size() + fakes::kFakeBlockBytes - 100, 0xEE);
  }
  return out;
}

TEST_F(CompressTracksTest, TwoTracksAreCutThenCompressedWithOneHandle) {
  // 450 bytes is cut to 400 (two blocks of 100 sample values); 260 to 200.
  FakeSource in0("in0", 2, 220, adr::SF_S16, 450 / 4 + 1, Samples(450));
  // 65 frames of two 16-bit channels are 260 bytes.
  FakeSource in1("in1", 2, 220, adr::SF_S16, 65, Samples(260));
  Load(&in0, &in1);
  std::string output;
  ASSERT_TRUE(Compress({}, output));
  EXPECT_EQ(output, "Warning: Adjusting sample rate to 200 Hz (-9.09 % distortion)." + kEnd +
                        "         Use a multiple of 100 Hz to avoid this." + kEnd +
                        "Track #0: Compressing" + kEnd + "Track #1: Compressing" + kEnd);
  // One manager serves both tracks, and its block size is asked for once. The loads count sample
  // values, not bytes: 400 bytes are 200 values, 200 bytes are 100. Each track is unloaded before
  // the next is loaded.
  EXPECT_EQ(Events(),
            std::vector<std::string>(
                {"GetIMAManager 2048 0 2 guid", "IMAGetDecompSizeBySize 7 2048",
                 "IMALoadSamples 7 data 200", "IMAGetCompressedSize 7", "IMACompress 7 data",
                 "IMAUnloadSamples 7", "IMALoadSamples 7 data 100", "IMAGetCompressedSize 7",
                 "IMACompress 7 data", "IMAUnloadSamples 7", "ReleaseIMAManager 7"}));
  std::vector<std::uint8_t> cut0 = Samples(450);
  cut0.resize(400);
  std::vector<std::uint8_t> cut1 = Samples(260);
  cut1.resize(200);
  EXPECT_EQ(Content(buffer0), FakeCompressed(cut0));
  EXPECT_EQ(Content(buffer1), FakeCompressed(cut1));
  // Only track 0 receives the fitted rate; track 1 keeps its source rate.
  EXPECT_EQ(track0.SampleRate, 200);
  EXPECT_EQ(track1.SampleRate, 220);
  // The fitted rate of 200 divided by the 100 values of a block is 2, the factor in front of 8192.
  EXPECT_EQ(data_rate, 2 * 8192);
  EXPECT_TRUE(track0.Source);
  EXPECT_TRUE(track1.Source);
  // The fixture's tracks outlive the fakes, which are locals of the test, so the sources are let
  // go while the fakes still exist.
  ReleaseTracks(track0, track1);
}

TEST_F(CompressTracksTest, OneTrackAtAMultipleGivesNoWarning) {
  FakeSource in0("in0", 2, 300, adr::SF_S16, 100, Samples(400));
  Load(&in0, nullptr);
  std::string output;
  fakes::TFakeCompressor compressor;
  compressor.HandleResult = 0;  // 0 is a valid handle
  ASSERT_TRUE(Compress(compressor, output));
  EXPECT_EQ(output, "Track #0: Compressing" + kEnd);
  EXPECT_EQ(Events().front(), "GetIMAManager 2048 0 2 guid");
  EXPECT_EQ(Events().back(), "ReleaseIMAManager 0");
  // 400 bytes are 200 values, exactly two blocks, so nothing is cut off.
  EXPECT_EQ(std::count(Events().begin(), Events().end(), "IMALoadSamples 0 data 200"), 1);
  EXPECT_TRUE(buffer1.Empty());
  EXPECT_EQ(track0.SampleRate, 300);
  EXPECT_EQ(data_rate, 3 * 8192);
  ReleaseTracks(track0, track1);
}

TEST_F(CompressTracksTest, AnEmptyTrackStaysEmpty) {
  FakeSource in0("in0", 2, 300, adr::SF_S16, 0);
  Load(&in0, nullptr);
  std::string output;
  ASSERT_TRUE(Compress({}, output));
  EXPECT_EQ(output, "Track #0: Compressing" + kEnd);
  // Zero values are not treated as a track that is too short: the empty buffer still goes through
  // load and compress, with a null pointer and a count of 0. The log's first two entries are the
  // manager and the block size.
  EXPECT_EQ(Events()[2], "IMALoadSamples 7 null 0");
  EXPECT_TRUE(buffer0.Empty());
  ReleaseTracks(track0, track1);
}

// A track of fewer sample values than one block would compress to nothing: it is refused, with
// the frames it needs from b and the channel count.
struct ShortTrackCase {
  const char* Name;
  std::int32_t Frames0;
  std::int32_t Frames1;  // 0: no track 1
  // The frames needed are this count divided by the two channels, rounded up. For 101 values, 50
  // frames hold only 100, so 51 are needed.
  std::int32_t SamplesPerBlock;
  const char* Line;
};

void PrintTo(const ShortTrackCase& c, std::ostream* os) {
  *os << c.Name;
}

class ShortTrackTest : public CompressTracksTest,
                       public testing::WithParamInterface<ShortTrackCase> {};

// The length of both tracks is checked before the work on either starts, so a short track 1 leaves
// track 0 unloaded as well. In the case with 101 values per block, 300 Hz would be adjusted to 303
// Hz, yet the error stands alone: the check comes before the warning.
TEST_P(ShortTrackTest, IsRefusedWithTheLengthItNeeds) {
  const ShortTrackCase& c = GetParam();
  FakeSource in0("in0", 2, 300, adr::SF_S16, c.Frames0, Samples(400));
  FakeSource in1("in1", 2, 300, adr::SF_S16, c.Frames1, Samples(400));
  Load(&in0, c.Frames1 > 0 ? &in1 : nullptr);
  fakes::TFakeCompressor compressor;
  compressor.SamplesPerBlock = c.SamplesPerBlock;
  std::string output;
  EXPECT_FALSE(Compress(compressor, output));
  EXPECT_EQ(output, c.Line + kEnd);
  EXPECT_TRUE(buffer0.Empty());
  EXPECT_TRUE(buffer1.Empty());
  EXPECT_FALSE(track0.Source);
  EXPECT_FALSE(track1.Source);
  EXPECT_EQ(track0.SampleRate, 300);
  EXPECT_EQ(data_rate, -1);
  EXPECT_EQ(std::count(Events().begin(), Events().end(), "ReleaseIMAManager 7"), 1);
  EXPECT_EQ(std::count_if(Events().begin(), Events().end(),
                          [](const std::string& e) { return e.starts_with("IMALoadSamples"); }),
            0);
  // The source's reference is given back exactly once; a second release would show here as 2.
  EXPECT_EQ(in0.UnrefCalls, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShortTrackTest,
    testing::Values(
        ShortTrackCase{"OneFrame", 1, 0, 100,
                       "Error: Track #0 is too short to compress: 1 frames, at least 50 are "
                       "needed."},
        ShortTrackCase{"OneFrameShortOfABlock", 49, 0, 100,
                       "Error: Track #0 is too short to compress: 49 frames, at least 50 are "
                       "needed."},
        ShortTrackCase{"AnOddBlockNeedsTheFrameThatHoldsItsLastValue", 50, 0, 101,
                       "Error: Track #0 is too short to compress: 50 frames, at least 51 are "
                       "needed."},
        ShortTrackCase{"Track1", 100, 10, 100,
                       "Error: Track #1 is too short to compress: 10 frames, at least 50 are "
                       "needed."}),
    [](const testing::TestParamInfo<ShortTrackCase>& info) { return info.param.Name; });

TEST_F(CompressTracksTest, ExactlyOneBlockIsLongEnough) {
  // 50 frames of two channels are 100 values, the lowest length that passes, and give one block of
  // output.
  FakeSource in0("in0", 2, 300, adr::SF_S16, 50, Samples(200));
  Load(&in0, nullptr);
  std::string output;
  ASSERT_TRUE(Compress({}, output));
  EXPECT_EQ(buffer0.Length(), static_cast<std::size_t>(fakes::kFakeBlockBytes));
  ReleaseTracks(track0, track1);
}

// A source rate of 0 also fits to 0, but unlike 50 Hz it is not refused as too low. No percentage
// is printed for it, and the data rate becomes 0.
TEST_F(CompressTracksTest, ARateOfZeroStaysZeroWithoutAWarning) {
  FakeSource in0("in0", 2, 0, adr::SF_S16, 100, Samples(400));
  Load(&in0, nullptr);
  std::string output;
  ASSERT_TRUE(Compress({}, output));
  EXPECT_EQ(output, "Track #0: Compressing" + kEnd);
  EXPECT_EQ(track0.SampleRate, 0);
  EXPECT_EQ(data_rate, 0);
  ReleaseTracks(track0, track1);
}

struct FailureCase {
  const char* Name;
  // Negative results are errors, of which two codes have a name in the message; 0 and above are
  // handles.
  std::int32_t HandleResult;
  std::int32_t SamplesPerBlock;
  std::int32_t Rate;
  const char* Line;
  bool HandleObtained;  // then it must be released again
};

void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.Name;
}

class CompressTracksFailureTest : public CompressTracksTest,
                                  public testing::WithParamInterface<FailureCase> {};

// The rate is checked before the track length: in TieFitsToZero, 100 frames hold 200 values, far
// fewer than a block of 4082, yet the message names the rate.
TEST_P(CompressTracksFailureTest, EmptiesBuffersAndReleasesEverything) {
  const FailureCase& c = GetParam();
  FakeSource in0("in0", 2, c.Rate, adr::SF_S16, 100, Samples(400));
  FakeSource in1("in1", 2, c.Rate, adr::SF_S16, 100, Samples(400));
  Load(&in0, &in1);
  fakes::TFakeCompressor compressor;
  compressor.HandleResult = c.HandleResult;
  compressor.SamplesPerBlock = c.SamplesPerBlock;
  std::string output;
  EXPECT_FALSE(Compress(compressor, output));
  EXPECT_EQ(output, c.Line + kEnd);
  EXPECT_TRUE(buffer0.Empty());
  EXPECT_TRUE(buffer1.Empty());
  EXPECT_EQ(buffer0.Data(), nullptr);
  EXPECT_FALSE(track0.Source);
  EXPECT_FALSE(track1.Source);
  EXPECT_EQ(track0.SampleRate, c.Rate);
  EXPECT_EQ(data_rate, -1);
  std::vector<std::string> expected = {"GetIMAManager 2048 0 2 guid"};
  // The block size can only be asked for with a handle, so these two calls appear together or not
  // at all. No samples are loaded in either case.
  if (c.HandleObtained) {
    expected.push_back("IMAGetDecompSizeBySize 7 2048");
    expected.push_back("ReleaseIMAManager 7");
  }
  // The handle is released before the sources, and track 1's source before track 0's.
  expected.push_back("unref in1");
  expected.push_back("unref in0");
  EXPECT_EQ(Events(), expected);
  EXPECT_EQ(in0.UnrefCalls, 1);
  EXPECT_EQ(in1.UnrefCalls, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CompressTracksFailureTest,
    testing::Values(
        FailureCase{"InvalidHandle", static_cast<std::int32_t>(0x80010001u), 100, 44100,
                    "Error: Loading IMA compressor failed. Reason: Handler_InvalidHandle.", false},
        FailureCase{"OutOfMemory", static_cast<std::int32_t>(0x80010002u), 100, 44100,
                    "Error: Loading IMA compressor failed. Reason: Handler_OutOfMemory.", false},
        FailureCase{"UnlistedCode", -5, 100, 44100,
                    "Error: Loading IMA compressor failed. Reason: unknown error code.", false},
        FailureCase{"ZeroBlock", 7, 0, 44100,
                    "Error: Loading IMA compressor failed. Reason: invalid block size.", true},
        FailureCase{"NegativeBlock", 7, -3, 44100,
                    "Error: Loading IMA compressor failed. Reason: invalid block size.", true},
        FailureCase{"RateFitsToZero", 7, 100, 50,
                    "Error: Sample rate 50 Hz is too low to compress. Use at least 51 Hz.", true},
        FailureCase{"TieFitsToZero", 7, 4082, 2041,
                    "Error: Sample rate 2041 Hz is too low to compress. Use at least 2042 Hz.",
                    true}),
    [](const testing::TestParamInfo<FailureCase>& info) { return info.param.Name; });

// What the compressor reports while it works is checked: a failed load or compress, or a
// compressed size other than the whole blocks asked for, fails the stage as a compressor that
// cannot be created does, with the handle released.
struct CompressorFaultCase {
  const char* Name;
  std::int32_t LoadResult;
  std::int32_t CompressResult;
  // -1 leaves the size to the fake; other values, including 0, are reported as the compressed
  // size.
  std::int32_t CompressedSizeOverride;
  const char* Reason;
};

void PrintTo(const CompressorFaultCase& c, std::ostream* os) {
  *os << c.Name;
}

class CompressorFaultTest : public CompressTracksTest,
                            public testing::WithParamInterface<CompressorFaultCase> {};

// These faults appear only once track 0 is being compressed. At 220 Hz the adjustment warning is
// printed before that, so only the end of the output is compared.
TEST_P(CompressorFaultTest, FailsAndReleasesEverything) {
  const CompressorFaultCase& c = GetParam();
  FakeSource in0("in0", 2, 220, adr::SF_S16, 100, Samples(400));
  FakeSource in1("in1", 2, 220, adr::SF_S16, 100, Samples(400));
  Load(&in0, &in1);
  fakes::TFakeCompressor compressor;
  compressor.LoadResult = c.LoadResult;
  compressor.CompressResult = c.CompressResult;
  compressor.CompressedSizeOverride = c.CompressedSizeOverride;
  std::string output;
  EXPECT_FALSE(Compress(compressor, output));
  EXPECT_TRUE(output.ends_with("Track #0: Compressing" + kEnd +
                               "Error: Loading IMA compressor failed. Reason: " + c.Reason + "." +
                               kEnd))
      << output;
  EXPECT_TRUE(buffer0.Empty());
  EXPECT_TRUE(buffer1.Empty());
  EXPECT_EQ(buffer0.Data(), nullptr);
  EXPECT_FALSE(track0.Source);
  EXPECT_FALSE(track1.Source);
  // The warning about 200 Hz has been printed by now, but the rate itself is stored only when the
  // whole stage succeeds.
  EXPECT_EQ(track0.SampleRate, 220);
  EXPECT_EQ(data_rate, -1);
  // Track 1 is not tried after track 0 failed; the handle goes before the sources.
  EXPECT_EQ(std::count(Events().begin(), Events().end(), "IMALoadSamples 7 data 200"), 1);
  std::vector<std::string> tail(Events().end() - 3, Events().end());
  EXPECT_EQ(tail, std::vector<std::string>({"ReleaseIMAManager 7", "unref in1", "unref in0"}));
  EXPECT_EQ(in0.UnrefCalls, 1);
  EXPECT_EQ(in1.UnrefCalls, 1);
}

// Each track holds 200 values, two blocks, so 4096 is the one accepted size. The cases report 0,
// 4095 and 6144: the size must match exactly, and being larger does not help.
INSTANTIATE_TEST_SUITE_P(
    Cases, CompressorFaultTest,
    testing::Values(
        CompressorFaultCase{"LoadOutOfMemory", static_cast<std::int32_t>(0x80010002u), 0, -1,
                            "Handler_OutOfMemory"},
        CompressorFaultCase{"LoadUnlistedCode", -5, 0, -1, "unknown error code"},
        CompressorFaultCase{"CompressFails", 0, static_cast<std::int32_t>(0x80010001u), -1,
                            "Handler_InvalidHandle"},
        CompressorFaultCase{"NothingCompressed", 0, 0, 0, "invalid compressed size"},
        CompressorFaultCase{"ABlockShort", 0, 0, 2 * 2048 - 1, "invalid compressed size"},
        CompressorFaultCase{"ABlockTooMany", 0, 0, 3 * 2048, "invalid compressed size"}),
    [](const testing::TestParamInfo<CompressorFaultCase>& info) { return info.param.Name; });

// Track 0 passes with 4096 bytes for its two blocks, then the same reported size is wrong for the
// single block of track 1. The finished result of track 0 must be dropped too, so both buffers end
// up empty.
TEST_F(CompressTracksTest, AFailureOnTrack1ComesAfterItsCompressingLine) {
  FakeSource in0("in0", 2, 300, adr::SF_S16, 100, Samples(400));  // 2 blocks
  FakeSource in1("in1", 2, 300, adr::SF_S16, 50, Samples(200));   // 1 block
  Load(&in0, &in1);
  fakes::TFakeCompressor compressor;
  compressor.CompressedSizeOverride = 2 * 2048;  // right for track 0 only
  std::string output;
  EXPECT_FALSE(Compress(compressor, output));
  EXPECT_EQ(output, "Track #0: Compressing" + kEnd + "Track #1: Compressing" + kEnd +
                        "Error: Loading IMA compressor failed. Reason: invalid compressed size." +
                        kEnd);
  EXPECT_TRUE(buffer0.Empty());
  EXPECT_TRUE(buffer1.Empty());
  EXPECT_FALSE(track0.Source);
  EXPECT_FALSE(track1.Source);
  EXPECT_EQ(track0.SampleRate, 300);
  EXPECT_EQ(data_rate, -1);
  EXPECT_EQ(Events().back(), "unref in0");
}

}  // namespace
