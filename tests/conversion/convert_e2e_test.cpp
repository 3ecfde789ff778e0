// /convert end to end: the built xapack with the real libraries on files that libsndfile writes
// (8-, 16-, 24-bit and float WAV, mono to 9 channels), each result checked against a reference
// of its own: the values the test wrote, the down-mix equations, dither statistics, and sox's
// very high quality resampler.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_support.h"
#include "wav_fixtures.h"

namespace {

namespace fs = std::filesystem;
using test_support::Lines;
using test_support::ReadFileBytes;
using test_support::TempDir;
using wav_fixtures::ReadXAFields;
using wav_fixtures::StereoSignal;
using wav_fixtures::WriteWav16;

constexpr double kPi = 3.14159265358979323846;

fs::path OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string folders = path != nullptr ? path : "/usr/bin";
  std::size_t start = 0;
  while (start <= folders.size()) {
    std::size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    fs::path candidate = fs::path(folders.substr(start, end - start)) / program;
    if (fs::exists(candidate)) return candidate;
    start = end + 1;
  }
  throw std::runtime_error(program + " is not installed");
}

SNDFILE* OpenForWriting(const fs::path& path, int subtype, int channels, int rate) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = SF_FORMAT_WAV | subtype;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr) throw std::runtime_error("cannot write " + path.string());
  return file;
}

// Integer samples, left-aligned in 32 bits as libsndfile takes them: a 24-bit file stores the
// top 24 bits, an 8-bit file the top 8, exactly.
void WriteWavInts(const fs::path& path, int subtype, int channels, int rate,
                  const std::vector<std::int32_t>& samples) {
  SNDFILE* file = OpenForWriting(path, subtype, channels, rate);
  sf_count_t frames = static_cast<sf_count_t>(samples.size()) / channels;
  sf_count_t written = sf_writef_int(file, samples.data(), frames);
  sf_close(file);
  if (written != frames) throw std::runtime_error("short write to " + path.string());
}

// Float samples stored as they are, beyond full scale included.
void WriteWavFloats(const fs::path& path, int channels, int rate,
                    const std::vector<float>& samples) {
  SNDFILE* file = OpenForWriting(path, SF_FORMAT_FLOAT, channels, rate);
  sf_command(file, SFC_SET_CLIPPING, nullptr, SF_FALSE);
  sf_count_t frames = static_cast<sf_count_t>(samples.size()) / channels;
  sf_count_t written = sf_writef_float(file, samples.data(), frames);
  sf_close(file);
  if (written != frames) throw std::runtime_error("short write to " + path.string());
}

// A 16-bit stereo sine of `hz` at half of full scale, the right channel a quarter turn on.
std::vector<std::int16_t> Sine(double hz, int rate, std::size_t frames) {
  std::vector<std::int16_t> samples(frames * 2);
  for (std::size_t i = 0; i < frames; ++i) {
    double phase = 2 * kPi * hz * static_cast<double>(i) / rate;
    samples[2 * i] = static_cast<std::int16_t>(std::lround(16384 * std::sin(phase)));
    samples[2 * i + 1] = static_cast<std::int16_t>(std::lround(16384 * std::cos(phase)));
  }
  return samples;
}

// Pseudo-random values, the same on every run.
class TNumbers {
 public:
  explicit TNumbers(std::uint32_t seed) : state_(seed) {}
  std::int32_t Between(std::int32_t low, std::int32_t high) {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    auto span = static_cast<std::uint64_t>(static_cast<std::int64_t>(high) - low + 1);
    return static_cast<std::int32_t>(low + static_cast<std::int64_t>((state_ >> 33) % span));
  }

 private:
  std::uint64_t state_;
};

// The samples of track `index` of an XA file holding raw tracks.
std::vector<std::int16_t> RawTrack(const std::vector<std::uint8_t>& file, int index) {
  auto h = ReadXAFields(file);
  std::size_t offset = index == 0 ? h.Track0Offset : h.Track1Offset;
  std::size_t size = index == 0 ? h.Track0Size : h.Track1Size;
  if (offset + size > file.size()) throw std::runtime_error("XA track past the file's end");
  std::vector<std::int16_t> samples(size / 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<std::int16_t>(file[offset + 2 * i] | file[offset + 2 * i + 1] << 8);
  }
  return samples;
}

std::int16_t RoundHalfUp(double value) {
  return static_cast<std::int16_t>(std::floor(value + 0.5));
}

// Frequency of one channel of interleaved stereo from its rising zero crossings, placed between
// samples by linear interpolation.
double MeasuredFrequency(const std::vector<std::int16_t>& stereo, int channel, int rate) {
  double first = -1;
  double last = -1;
  int crossings = 0;
  for (std::size_t i = 1; i < stereo.size() / 2; ++i) {
    double a = stereo[2 * (i - 1) + channel];
    double b = stereo[2 * i + channel];
    if (a < 0 && b >= 0) {
      double at = static_cast<double>(i - 1) + a / (a - b);
      if (first < 0) first = at;
      last = at;
      ++crossings;
    }
  }
  return (crossings - 1) / ((last - first) / rate);
}

// All samples of a file in 16-bit steps, unrounded (float 1.0 = 32768).
std::vector<double> ReadAllValues(const fs::path& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) throw std::runtime_error("libsndfile cannot read " + path.string());
  std::vector<double> values(static_cast<std::size_t>(info.frames * info.channels));
  sf_count_t got = sf_readf_double(file, values.data(), info.frames);
  sf_close(file);
  values.resize(static_cast<std::size_t>(got * info.channels));
  for (double& value : values) value *= 32768;
  return values;
}

template <typename Reference>
double SnrDb(const std::vector<Reference>& reference, const std::vector<std::int16_t>& test,
             std::size_t count) {
  double signal = 0;
  double noise = 0;
  for (std::size_t i = 0; i < count; ++i) {
    double r = static_cast<double>(reference[i]);
    double d = static_cast<double>(test[i]) - r;
    signal += r * r;
    noise += d * d;
  }
  return 10 * std::log10(signal / std::max(noise, 1e-9));
}

const char* kFormatError = "Error: All tracks are required to have 16-bit samples and 2 channels.";

// ---- The option -----------------------------------------------------------------------------

struct SpellingCase {
  const char* Name;
  std::vector<std::string> Args;
  std::vector<std::string> Lines;
  int ExitStatus;
};

void PrintTo(const SpellingCase& c, std::ostream* os) {
  *os << c.Name;
}

class ConvertSpelling : public testing::TestWithParam<SpellingCase> {};

TEST_P(ConvertSpelling, AnyCaseEitherMarkAnywhere) {
  TempDir dir;
  WriteWav16(dir / "mono.wav", std::vector<std::int16_t>(100, 7), 1, 44100);
  auto run = test_support::RunXapackIn(dir, GetParam().Args);
  EXPECT_EQ(run.Stdout, Lines(GetParam().Lines));
  EXPECT_EQ(run.ExitStatus, GetParam().ExitStatus);
  EXPECT_EQ(fs::exists(dir / "out.xa"), GetParam().ExitStatus == 0);
}

const char* kMonoReport = "Track #0: 1 channel(s), 44100 Hz, 16 bits per sample";
const char* kToStereo44100 = "Track #0: Converting to 2 channel(s), 44100 Hz, 16 bits per sample";
const std::vector<std::string> kConverted = {kMonoReport, kToStereo44100,
                                             "Track #0: Loading samples", "Track #0: Writing"};

INSTANTIATE_TEST_SUITE_P(
    Cases, ConvertSpelling,
    testing::Values(
        SpellingCase{"SlashLast", {"out.xa", "mono.wav", "/convert"}, kConverted, 0},
        SpellingCase{"DashCapitalsFirst", {"-CONVERT", "out.xa", "mono.wav"}, kConverted, 0},
        SpellingCase{"MixedCaseBetween", {"out.xa", "/Convert", "mono.wav"}, kConverted, 0},
        SpellingCase{"Repeated", {"out.xa", "mono.wav", "-convert", "/CONVERT"}, kConverted, 0},
        SpellingCase{
            "WithoutItMonoIsRefused", {"out.xa", "mono.wav"}, {kMonoReport, kFormatError}, 1},
        SpellingCase{"DoubleDash", {"out.xa", "mono.wav", "--convert"}, kConverted, 0},
        SpellingCase{"TripleDashIsUnknown",
                     {"out.xa", "mono.wav", "---convert"},
                     {"Warning: Unknown option \"--convert\".", kMonoReport, kFormatError},
                     1},
        SpellingCase{"AValueIsUnknown",
                     {"out.xa", "mono.wav", "/convert=1"},
                     {"Warning: Unknown option \"convert=1\".", kMonoReport, kFormatError},
                     1}),
    [](const testing::TestParamInfo<SpellingCase>& info) { return info.param.Name; });

// ---- Channels and sample formats ------------------------------------------------------------

TEST(Convert, MonoIsCopiedToBothChannelsExactly) {
  TempDir dir;
  TNumbers numbers(1);
  std::vector<std::int16_t> mono(5000);
  for (auto& value : mono) value = static_cast<std::int16_t>(numbers.Between(-32768, 32767));
  WriteWav16(dir / "mono.wav", mono, 1, 44100);
  auto run = test_support::RunXapackIn(dir, {"out.xa", "mono.wav", "/convert"});
  EXPECT_EQ(run.Stdout, Lines(kConverted));
  ASSERT_EQ(run.ExitStatus, 0);
  auto stereo = RawTrack(ReadFileBytes(dir / "out.xa"), 0);
  ASSERT_EQ(stereo.size(), mono.size() * 2);
  for (std::size_t i = 0; i < mono.size(); ++i) {
    ASSERT_EQ(stereo[2 * i], mono[i]) << i;
    ASSERT_EQ(stereo[2 * i + 1], mono[i]) << i;
  }
}

// A mono source stays one signal on both channels also where it is dithered (24 bits) and
// resampled (track 1 at another rate than track 0): one dither value per frame.
TEST(Convert, MonoStaysTwoIdenticalChannelsWhenDitheredAndResampled) {
  TempDir dir;
  TNumbers numbers(3);
  std::vector<std::int32_t> samples(30000);
  for (auto& value : samples) value = numbers.Between(-(1 << 23), (1 << 23) - 1) * 256;
  WriteWavInts(dir / "mono24.wav", SF_FORMAT_PCM_24, 1, 44100, samples);
  WriteWavInts(dir / "mono24-22050.wav", SF_FORMAT_PCM_24, 1, 22050, samples);
  struct TCase {
    std::vector<std::string> Args;
    int Track;
  };
  for (const TCase& c : {TCase{{"out.xa", "mono24.wav", "/convert"}, 0},
                         TCase{{"out.xa", "mono24.wav", "mono24-22050.wav", "/convert"}, 1}}) {
    SCOPED_TRACE(c.Args.size());
    auto run = test_support::RunXapackIn(dir, c.Args);
    ASSERT_EQ(run.ExitStatus, 0) << run.Stdout;
    auto stereo = RawTrack(ReadFileBytes(dir / "out.xa"), c.Track);
    ASSERT_GE(stereo.size(), samples.size() * 2);
    std::size_t apart = 0;
    for (std::size_t i = 0; i + 1 < stereo.size(); i += 2) apart += stereo[i] != stereo[i + 1];
    EXPECT_EQ(apart, 0u);
  }
}

TEST(Convert, EightBitSamplesBecomeTheirSixteenBitValuesExactly) {
  TempDir dir;
  std::vector<std::int32_t> samples;
  for (int i = 0; i < 256 * 2; ++i)
    samples.push_back(static_cast<std::int32_t>((i % 256 - 128) * (1 << 24)));
  WriteWavInts(dir / "u8.wav", SF_FORMAT_PCM_U8, 2, 22050, samples);
  auto run = test_support::RunXapackIn(dir, {"out.xa", "u8.wav", "/convert"});
  EXPECT_EQ(run.Stdout, Lines({"Track #0: 2 channel(s), 22050 Hz, 8 bits per sample",
                               "Track #0: Converting to 2 channel(s), 22050 Hz, 16 bits per sample",
                               "Track #0: Loading samples", "Track #0: Writing"}));
  auto out = RawTrack(ReadFileBytes(dir / "out.xa"), 0);
  ASSERT_EQ(out.size(), samples.size());
  for (std::size_t i = 0; i < out.size(); ++i)
    ASSERT_EQ(out[i], (static_cast<int>(i % 256) - 128) * 256) << i;
}

TEST(Convert, SixChannelsAreMixedDownByTheStandardEquations) {
  TempDir dir;
  TNumbers numbers(2);
  constexpr std::size_t kFrames = 20000;
  std::vector<std::int16_t> samples(kFrames * 6);
  for (auto& value : samples) value = static_cast<std::int16_t>(numbers.Between(-12000, 12000));
  WriteWav16(dir / "surround.wav", samples, 6, 48000);
  auto run = test_support::RunXapackIn(dir, {"out.xa", "surround.wav", "/convert"});
  EXPECT_EQ(run.Stdout, Lines({"Track #0: 6 channel(s), 48000 Hz, 16 bits per sample",
                               "Track #0: Converting to 2 channel(s), 48000 Hz, 16 bits per sample",
                               "Track #0: Loading samples", "Track #0: Writing"}));
  auto out = RawTrack(ReadFileBytes(dir / "out.xa"), 0);
  ASSERT_EQ(out.size(), kFrames * 2);
  // 5.1 as L R C LFE Ls Rs: Lo = L + 0.707 C + 0.707 Ls, Ro = R + 0.707 C + 0.707 Rs, the LFE
  // left out, both scaled by 1 / (1 + 2 x 0.707); rounded, a 16-bit source is not dithered.
  const double k = std::sqrt(0.5);
  for (std::size_t i = 0; i < kFrames; ++i) {
    const std::int16_t* f = &samples[i * 6];
    double left = (f[0] + k * f[2] + k * f[4]) / (1 + 2 * k);
    double right = (f[1] + k * f[2] + k * f[5]) / (1 + 2 * k);
    ASSERT_EQ(out[2 * i], RoundHalfUp(left)) << i;
    ASSERT_EQ(out[2 * i + 1], RoundHalfUp(right)) << i;
  }
}

TEST(Convert, NineChannelsHaveNoStandardLayoutAndAreRefused) {
  TempDir dir;
  WriteWav16(dir / "nine.wav", std::vector<std::int16_t>(9 * 100), 9, 44100);
  auto run = test_support::RunXapackIn(dir, {"out.xa", "nine.wav", "/convert"});
  EXPECT_EQ(run.Stdout,
            Lines({"Track #0: 9 channel(s), 44100 Hz, 16 bits per sample", kFormatError}));
  EXPECT_EQ(run.ExitStatus, 1);
  EXPECT_FALSE(fs::exists(dir / "out.xa"));
}

TEST(Convert, TwentyFourBitsAreDitheredToSixteen) {
  TempDir dir;
  TNumbers numbers(3);
  constexpr std::size_t kFrames = 150000;
  std::vector<std::int32_t> samples(kFrames * 2);
  for (auto& value : samples) value = numbers.Between(-(1 << 22), 1 << 22) * 256;  // 24-bit
  WriteWavInts(dir / "s24.wav", SF_FORMAT_PCM_24, 2, 44100, samples);
  auto run = test_support::RunXapackIn(dir, {"out.xa", "s24.wav", "/convert"});
  EXPECT_EQ(run.Stdout, Lines({"Track #0: 2 channel(s), 44100 Hz, 24 bits per sample",
                               "Track #0: Converting to 2 channel(s), 44100 Hz, 16 bits per sample",
                               "Track #0: Loading samples", "Track #0: Writing"}));
  auto out = RawTrack(ReadFileBytes(dir / "out.xa"), 0);
  ASSERT_EQ(out.size(), samples.size());
  double sum = 0;
  double squares = 0;
  std::size_t changed = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    double exact = samples[i] / 65536.0;  // in 16-bit steps
    double error = out[i] - exact;
    sum += error;
    squares += error * error;
    ASSERT_LE(std::abs(out[i] - RoundHalfUp(exact)), 1) << i;
    ASSERT_LT(std::fabs(error), 1.5) << i;
    changed += out[i] != RoundHalfUp(exact);
  }
  const double n = static_cast<double>(out.size());
  EXPECT_NEAR(sum / n, 0.0, 0.005);
  // Triangular dither (variance 1/6) then rounding (1/12): 1/4 of a step squared.
  EXPECT_NEAR(squares / n, 0.25, 0.005);
  // Plain rounding would change nothing; the dither moves about a quarter of the samples.
  EXPECT_GT(static_cast<double>(changed) / n, 0.2);
}

TEST(Convert, FloatBeyondFullScaleIsClippedNeverWrapped) {
  TempDir dir;
  const std::vector<float> overs = {1.001f,  1.5f,  2.0f,  8.0f,  1e6f,
                                    -1.001f, -1.5f, -2.0f, -8.0f, -1e6f};
  std::vector<float> samples;
  for (float value : overs) {
    samples.push_back(value);
    samples.push_back(value * 0.25f / std::fabs(value));  // a quarter of full scale, same sign
  }
  WriteWavFloats(dir / "float.wav", 2, 44100, samples);
  auto run = test_support::RunXapackIn(dir, {"out.xa", "float.wav", "/convert"});
  EXPECT_EQ(run.Stdout, Lines({"Track #0: 2 channel(s), 44100 Hz, 32 bits per sample",
                               "Track #0: Converting to 2 channel(s), 44100 Hz, 16 bits per sample",
                               "Track #0: Loading samples", "Track #0: Writing"}));
  auto out = RawTrack(ReadFileBytes(dir / "out.xa"), 0);
  ASSERT_EQ(out.size(), samples.size());
  for (std::size_t i = 0; i < overs.size(); ++i) {
    EXPECT_EQ(out[2 * i], overs[i] > 0 ? 32767 : -32768) << overs[i];
    EXPECT_LE(std::abs(out[2 * i + 1] - (overs[i] > 0 ? 8192 : -8192)), 1) << overs[i];
  }
}

// ---- Rates ----------------------------------------------------------------------------------

// Track 1 takes track 0's rate without /compress: a 1 kHz sine at 44100 Hz behind a short
// track at 44902 Hz, against sox's very high quality resampling of the same file.
TEST(Convert, AResampledSineKeepsItsFrequencyAndLengthAndMatchesSox) {
  TempDir dir;
  constexpr std::size_t kFrames = 88200;  // 2 s
  WriteWav16(dir / "first.wav", StereoSignal(1000, 1), 2, 44902);
  WriteWav16(dir / "sine.wav", Sine(1000, 44100, kFrames), 2, 44100);
  auto run = test_support::RunXapackIn(dir, {"out.xa", "first.wav", "sine.wav", "/convert"});
  EXPECT_EQ(run.Stdout, Lines({"Track #0: 2 channel(s), 44902 Hz, 16 bits per sample",
                               "Track #1: 2 channel(s), 44100 Hz, 16 bits per sample",
                               "Track #1: Converting to 2 channel(s), 44902 Hz, 16 bits per sample",
                               "Track #0: Loading samples", "Track #1: Loading samples",
                               "Track #0: Writing", "Track #1: Writing"}));
  ASSERT_EQ(run.ExitStatus, 0);
  auto file = ReadFileBytes(dir / "out.xa");
  EXPECT_EQ(ReadXAFields(file).SampleRate, 44902u);
  auto out = RawTrack(file, 1);
  const double exact_frames = kFrames * 44902.0 / 44100.0;
  EXPECT_LE(std::fabs(static_cast<double>(out.size() / 2) - exact_frames), 1.0);
  for (int channel = 0; channel < 2; ++channel) {
    EXPECT_NEAR(MeasuredFrequency(out, channel, 44902), 1000.0, 0.1) << channel;  // 0.01 %
  }

  auto sox = test_support::Run(OnPath("sox"), {(dir / "sine.wav").string(), "-r", "44902",
                                               (dir / "sox.wav").string(), "rate", "-v"});
  ASSERT_EQ(sox.ExitStatus, 0) << sox.Stderr;
  int channels = 0;
  auto reference = wav_fixtures::ReadAllSamples(dir / "sox.wav", channels);
  ASSERT_EQ(channels, 2);
  EXPECT_LE(std::fabs(static_cast<double>(reference.size() / 2) - exact_frames), 1.0);
  // Both quantise to 16 bits (sox with dither): about 86 dB for this level if the resampled
  // signals agree.
  EXPECT_GT(SnrDb(reference, out, std::min(reference.size(), out.size())), 80.0);
  // Against sox's unquantised output, only the rounding of this one is left: 92 dB.
  auto unrounded = test_support::Run(
      OnPath("sox"), {(dir / "sine.wav").string(), "-e", "floating-point", "-b", "32", "-r",
                      "44902", (dir / "sox-float.wav").string(), "rate", "-v"});
  ASSERT_EQ(unrounded.ExitStatus, 0) << unrounded.Stderr;
  auto exact = ReadAllValues(dir / "sox-float.wav");
  EXPECT_EQ(exact.size(), out.size());
  EXPECT_GT(SnrDb(exact, out, std::min(exact.size(), out.size())), 90.0);
}

TEST(Convert, WithCompressTheTrackIsResampledToTheFittedRateWithoutAWarning) {
  TempDir dir;
  constexpr std::size_t kFrames = 10000;
  WriteWav16(dir / "in.wav", StereoSignal(kFrames, 4), 2, 44100);
  auto run = test_support::RunXapackIn(dir, {"out.xa", "in.wav", "/compress", "/convert"});
  EXPECT_EQ(run.Stdout,
            Lines({"Track #0: 2 channel(s), 44100 Hz, 16 bits per sample",
                   "Track #0: Converting to 2 channel(s), 44902 Hz, 16 bits per sample",
                   "Track #0: Loading samples", "Track #0: Compressing", "Track #0: Writing"}));
  ASSERT_EQ(run.ExitStatus, 0);
  auto h = ReadXAFields(ReadFileBytes(dir / "out.xa"));
  EXPECT_EQ(h.SampleRate, 44902u);
  EXPECT_EQ(h.DataRate, 11u * 8192);
  // 10,182 frames at 44902 Hz: 4 whole blocks of 2041.
  EXPECT_EQ(h.Track0Size, 4u * 2048);
}

// Below the lowest rate the compressor writes (2042 Hz would be written as 4082 Hz), the track
// is resampled up to 4082 Hz; without /convert it is still refused.
TEST(Convert, WithCompressARateTooLowIsResampledUpToTheLowestTheCompressorWrites) {
  TempDir dir;
  WriteWav16(dir / "in.wav", StereoSignal(3000, 5), 2, 2000);
  auto run = test_support::RunXapackIn(dir, {"out.xa", "in.wav", "/compress", "/convert"});
  EXPECT_EQ(run.Stdout,
            Lines({"Track #0: 2 channel(s), 2000 Hz, 16 bits per sample",
                   "Track #0: Converting to 2 channel(s), 4082 Hz, 16 bits per sample",
                   "Track #0: Loading samples", "Track #0: Compressing", "Track #0: Writing"}));
  ASSERT_EQ(run.ExitStatus, 0);
  auto h = ReadXAFields(ReadFileBytes(dir / "out.xa"));
  EXPECT_EQ(h.SampleRate, 4082u);
  // 3000 frames at 2000 Hz are 6123 at 4082 Hz: 3 whole blocks.
  EXPECT_EQ(h.Track0Size, 3u * 2048);

  auto refused = test_support::RunXapackIn(dir, {"low.xa", "in.wav", "/compress"});
  EXPECT_NE(refused.Stdout.find("Error: Sample rate 2000 Hz is too low to compress. Use at least "
                                "2042 Hz.\n"),
            std::string::npos)
      << refused.Stdout;
  EXPECT_EQ(refused.ExitStatus, 1);
}

TEST(Convert, TwoTracksOfDifferentRatesTakeTrack0sRate) {
  TempDir dir;
  auto first = StereoSignal(3000, 5);
  WriteWav16(dir / "first.wav", first, 2, 48000);
  std::vector<std::int32_t> mono8(2205);
  for (std::size_t i = 0; i < mono8.size(); ++i) {
    mono8[i] = static_cast<std::int32_t>(std::lround(100 * std::sin(0.05 * static_cast<double>(i))))
               << 24;
  }
  WriteWavInts(dir / "second.wav", SF_FORMAT_PCM_U8, 1, 44100, mono8);
  auto run = test_support::RunXapackIn(dir, {"out.xa", "first.wav", "second.wav", "/convert"});
  EXPECT_EQ(run.Stdout, Lines({"Track #0: 2 channel(s), 48000 Hz, 16 bits per sample",
                               "Track #1: 1 channel(s), 44100 Hz, 8 bits per sample",
                               "Track #1: Converting to 2 channel(s), 48000 Hz, 16 bits per sample",
                               "Track #0: Loading samples", "Track #1: Loading samples",
                               "Track #0: Writing", "Track #1: Writing"}));
  ASSERT_EQ(run.ExitStatus, 0);
  auto file = ReadFileBytes(dir / "out.xa");
  auto h = ReadXAFields(file);
  EXPECT_EQ(h.SampleRate, 48000u);
  EXPECT_EQ(RawTrack(file, 0), first);  // track 0 as it was
  EXPECT_EQ(h.Track1Size, 2400u * 4);   // 2205 x 48000 / 44100

  // With /compress both go to the rate the fit writes for track 0: 12 x 4082.
  auto compressed = test_support::RunXapackIn(
      dir, {"out2.xa", "first.wav", "second.wav", "/convert", "/compress"});
  EXPECT_EQ(
      compressed.Stdout,
      Lines({"Track #0: 2 channel(s), 48000 Hz, 16 bits per sample",
             "Track #0: Converting to 2 channel(s), 48984 Hz, 16 bits per sample",
             "Track #1: 1 channel(s), 44100 Hz, 8 bits per sample",
             "Track #1: Converting to 2 channel(s), 48984 Hz, 16 bits per sample",
             "Track #0: Loading samples", "Track #1: Loading samples", "Track #0: Compressing",
             "Track #1: Compressing", "Track #0: Writing", "Track #1: Writing"}));
  EXPECT_EQ(ReadXAFields(ReadFileBytes(dir / "out2.xa")).SampleRate, 48984u);
}

// A track that fits already is not touched: the same lines and the same bytes as without
// /convert.
struct UnchangedCase {
  const char* Name;
  int Rate;
  std::vector<std::string> Extra;
};

void PrintTo(const UnchangedCase& c, std::ostream* os) {
  *os << c.Name;
}

class ConvertLeavesAFittingTrack : public testing::TestWithParam<UnchangedCase> {};

TEST_P(ConvertLeavesAFittingTrack, Alone) {
  TempDir dir;
  WriteWav16(dir / "in.wav", StereoSignal(5000, 6), 2, GetParam().Rate);
  std::vector<std::string> plain = {"plain.xa", "in.wav"};
  plain.insert(plain.end(), GetParam().Extra.begin(), GetParam().Extra.end());
  std::vector<std::string> converted = plain;
  converted[0] = "converted.xa";
  converted.push_back("/convert");
  auto plain_run = test_support::RunXapackIn(dir, plain);
  auto converted_run = test_support::RunXapackIn(dir, converted);
  EXPECT_EQ(converted_run.Stdout, plain_run.Stdout);
  EXPECT_EQ(converted_run.Stdout.find("Converting"), std::string::npos);
  EXPECT_EQ(converted_run.ExitStatus, 0);
  EXPECT_EQ(ReadFileBytes(dir / "converted.xa"), ReadFileBytes(dir / "plain.xa"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConvertLeavesAFittingTrack,
    testing::Values(UnchangedCase{"RawAtAnyRate", 44100, {}},
                    UnchangedCase{"CompressedAtAFittedRate", 40820, {"/compress"}}),
    [](const testing::TestParamInfo<UnchangedCase>& info) { return info.param.Name; });

// ---- Cost ---------------------------------------------------------------------------------

// The source is read in chunks into the final buffer: converting a minute of 8-channel float
// (88 MiB) to 16-bit stereo at another rate (10 MiB) takes about what loading the same 10 MiB of
// 16-bit stereo takes, not a copy of the source. (Both figures include what this process held
// between fork and exec.)
TEST(Convert, StreamsTheSourceWithoutACopyOfIt) {
  TempDir dir;
  constexpr int kSeconds = 60;
  WriteWav16(dir / "first.wav", StereoSignal(100, 7), 2, 44100);
  {
    // Written a second at a time, so that this process stays small.
    SNDFILE* file = OpenForWriting(dir / "surround.wav", SF_FORMAT_FLOAT, 8, 48000);
    std::vector<float> second(48000 * 8);
    for (int s = 0; s < kSeconds; ++s) {
      for (std::size_t i = 0; i < second.size(); ++i) {
        second[i] = static_cast<float>(0.3 * std::sin(0.01 * static_cast<double>(i / 8 + i % 8)));
      }
      ASSERT_EQ(sf_writef_float(file, second.data(), 48000), 48000);
    }
    sf_close(file);
  }
  WriteWav16(dir / "plain.wav", StereoSignal(static_cast<std::size_t>(kSeconds) * 44100, 8), 2,
             44100);

  auto baseline = test_support::RunXapackIn(dir, {"plain.xa", "first.wav", "plain.wav"});
  auto converted =
      test_support::RunXapackIn(dir, {"converted.xa", "first.wav", "surround.wav", "/convert"});
  ASSERT_EQ(baseline.ExitStatus, 0);
  ASSERT_EQ(converted.ExitStatus, 0) << converted.Stdout;
  EXPECT_EQ(ReadXAFields(ReadFileBytes(dir / "converted.xa")).Track1Size,
            static_cast<std::uint32_t>(kSeconds) * 44100 * 4);
  // Chunks, the resampler's state and the decoder's own: 2.7 MiB when measured. A copy of the
  // source would add 88 MiB.
  EXPECT_LT(converted.MaxRssKiB - baseline.MaxRssKiB, 12 * 1024)
      << converted.MaxRssKiB << " KiB against " << baseline.MaxRssKiB << " KiB";
}

}  // namespace
