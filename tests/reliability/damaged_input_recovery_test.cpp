// Damage in the middle of a file of every format of the damaged set (bytes XORed, a zeroed
// span, a dropped span; Ogg with and without mended checksums): the decoding library goes on
// where the format's own decoder goes on, keeps the length and the time of what follows, and
// reports the frames it filled, as many as that decoder loses; damage that no decoder can see
// (PCM bytes) leaves a sound file. The reference decoders are Debian's own programs.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "audiere_abi.h"
#include "damaged_inputs.h"
#include "test_support.h"

namespace reliability {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

// Three seconds: long enough that damage at two fifths of the file sits between good audio.
constexpr std::int64_t kSeconds = 6;

struct TDecodedFile {
  bool Opened = false;
  bool Sixteen = false;
  std::int32_t Channels = 0, Length = 0, Filled = 0, FirstFilled = -1;
  std::int64_t Decoded = 0;  // what read() counted
  std::vector<std::int16_t> Samples;
};

TDecodedFile DecodeWithLibrary(const fs::path& path) {
  TDecodedFile d;
  adr::SampleSource* source = AdrOpenSampleSource(path.c_str(), adr::FF_AUTODETECT);
  if (!source) return d;
  source->ref();
  std::int32_t rate = 0, format = 0;
  source->getFormat(&d.Channels, &rate, &format);
  d.Length = source->getLength();
  d.Opened = true;
  d.Sixteen = AdrGetSampleSize(format) == 2;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(d.Length) * d.Channels *
                                  AdrGetSampleSize(format));
  d.Decoded = source->read(d.Length, bytes.data());
  AdrGetSourceDamage(source, &d.Filled, &d.FirstFilled);
  if (d.Sixteen && !bytes.empty()) {
    d.Samples.resize(bytes.size() / 2);
    std::memcpy(d.Samples.data(), bytes.data(), bytes.size());
  }
  source->unref();
  return d;
}

std::vector<std::int16_t> ReadWav(const fs::path& path, int& channels) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  std::vector<std::int16_t> samples;
  channels = 0;
  if (!file) return samples;
  channels = info.channels;
  samples.resize(static_cast<std::size_t>(info.frames) * info.channels);
  sf_count_t got = sf_readf_short(file, samples.data(), info.frames);
  samples.resize(static_cast<std::size_t>(std::max<sf_count_t>(got, 0)) * info.channels);
  sf_close(file);
  return samples;
}

// The format's own decoding program, run on IN writing the WAV file OUT, and the words by which
// it says that it met damage on standard error.
struct TReferenceDecoder {
  std::string Program;
  std::vector<std::string> Args;  // "IN" and "OUT" stand for the files
  std::vector<std::string> DamageWords;
};

const TReferenceDecoder* ReferenceFor(const std::string& format) {
  static const TReferenceDecoder kFlac{
      "/usr/bin/flac", {"-s", "-d", "-F", "-f", "-o", "OUT", "IN"}, {"error code", "ERROR"}};
  static const TReferenceDecoder kVorbis{"/usr/bin/oggdec", {"-o", "OUT", "IN"}, {"hole"}};
  static const TReferenceDecoder kOpus{
      "/usr/bin/opusdec", {"--quiet", "--rate", "48000", "IN", "OUT"}, {"Hole", "rror"}};
  static const TReferenceDecoder kMp3{
      "/usr/bin/mpg123", {"-w", "OUT", "IN"}, {"Illegal Audio-MPEG-Header", "resync", "Skipped"}};
  static const TReferenceDecoder kSpeex{"/usr/bin/speexdec", {"IN", "OUT"}, {"rror"}};
  if (format == "flac") return &kFlac;
  if (format == "vorbis") return &kVorbis;
  if (format == "opus") return &kOpus;
  if (format == "mp3") return &kMp3;
  if (format == "speex") return &kSpeex;
  return nullptr;
}

struct TReferenceRun {
  bool Complained = false;
  std::vector<std::int16_t> Samples;
  int Channels = 0;
};

TReferenceRun RunReference(const TReferenceDecoder& decoder, const fs::path& in,
                           const fs::path& out) {
  std::vector<std::string> args;
  for (const std::string& arg : decoder.Args) {
    args.push_back(arg == "IN" ? in.string() : arg == "OUT" ? out.string() : arg);
  }
  fs::remove(out);
  test_support::TRunResult run = test_support::Run(decoder.Program, args);
  TReferenceRun result;
  for (const std::string& word : decoder.DamageWords) {
    result.Complained |= run.Stderr.find(word) != std::string::npos;
  }
  result.Samples = ReadWav(out, result.Channels);
  return result;
}

// Frames that lie in runs of at least 64 frames of digital silence: what a decoder filled.
std::int64_t SilentFrames(const std::vector<std::int16_t>& samples, int channels) {
  std::int64_t total = 0, run = 0;
  const std::size_t frames = channels > 0 ? samples.size() / channels : 0;
  for (std::size_t f = 0; f <= frames; ++f) {
    bool silent = f < frames &&
                  std::all_of(samples.begin() + f * channels, samples.begin() + (f + 1) * channels,
                              [](std::int16_t v) { return v == 0; });
    if (silent) {
      ++run;
      continue;
    }
    if (run >= 64) total += run;
    run = 0;
  }
  return total;
}

// Frames a decoder lost against its own decoding of the intact file: those it dropped and those
// it put back as silence.
std::int64_t FramesLost(const std::vector<std::int16_t>& intact,
                        const std::vector<std::int16_t>& damaged, int channels) {
  const std::int64_t dropped = static_cast<std::int64_t>(intact.size()) / channels -
                               static_cast<std::int64_t>(damaged.size()) / channels;
  return std::max<std::int64_t>(dropped, 0) + SilentFrames(damaged, channels) -
         SilentFrames(intact, channels);
}

// The first channel's correlation over [from, to) frames, at the same place in both.
double Correlation(const std::vector<std::int16_t>& a, const std::vector<std::int16_t>& b,
                   int channels, std::int64_t from, std::int64_t to) {
  double ab = 0, aa = 0, bb = 0;
  for (std::int64_t f = from; f < to; ++f) {
    const double x = a[static_cast<std::size_t>(f) * channels];
    const double y = b[static_cast<std::size_t>(f) * channels];
    ab += x * y;
    aa += x * x;
    bb += y * y;
  }
  return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

// The tool on a damaged input: refused with one line, nothing written and the old XA file kept;
// with /damaged converted whole with a warning of the same content.
void CheckTheToolOn(const TempDir& dir, const TDecodedFile& got) {
  test_support::TRunOptions options;
  options.WorkingDirectory = dir.Path();
  const fs::path xa = dir / "out.xa";
  const std::vector<std::uint8_t> old_xa = test_support::ReadFileBytes(xa);
  const std::vector<std::string> names_before = test_support::NamesIn(dir.Path());
  const test_support::TRunResult refused = test_support::RunXapack({"out.xa", "in"}, options);
  if (got.Filled == 0) {
    EXPECT_EQ(refused.Stdout.find("damaged"), std::string::npos) << refused.Stdout;
    if (got.Sixteen && got.Channels == 2) {
      EXPECT_EQ(refused.ExitStatus, 0) << refused.Stdout;  // a sound file, PCM bytes and all
    }
    return;
  }
  const std::string what =
      "\"in\" is damaged: " + std::to_string(got.Filled) + " of " + std::to_string(got.Length) +
      " frames could not be decoded, the first at frame " + std::to_string(got.FirstFilled) + ".";
  EXPECT_EQ(refused.ExitStatus, 1);
  const std::size_t report_end = refused.Stdout.find('\n') + 1;
  EXPECT_EQ(refused.Stdout.substr(report_end),
            test_support::Lines({"Track #0: Loading samples", "Error: " + what}));
  EXPECT_EQ(refused.Stderr, "");
  EXPECT_EQ(test_support::ReadFileBytes(xa), old_xa) << "the old XA file is kept";
  EXPECT_EQ(test_support::NamesIn(dir.Path()), names_before) << "nothing left beside it";
  const test_support::TRunResult warned =
      test_support::RunXapack({"out.xa", "in", "/damaged"}, options);
  EXPECT_EQ(warned.ExitStatus, 0) << warned.Stdout;
  EXPECT_NE(warned.Stdout.find("Track #0: Loading samples\nWarning: " + what + "\nTrack #0: "),
            std::string::npos)
      << warned.Stdout;
  EXPECT_EQ(test_support::ReadFileBytes(xa).size(),
            2048u + static_cast<std::size_t>(got.Length) * 4);
}

class DamagedInputRecovery : public ::testing::TestWithParam<std::string> {};

TEST_P(DamagedInputRecovery, GoesOnWhereItsDecoderDoesAndSaysWhatItFilled) {
  const std::string format = GetParam();
  if (format == "mod") GTEST_SKIP() << "a module has no stream to resync in";
  TempDir dir;
  TBaseInput probe = MakeBaseInput(format, dir.Path());
  ASSERT_FALSE(probe.Bytes.empty()) << "encoder failed";
  const TBaseInput base = MakeBaseInput(format, dir.Path(), kSeconds * probe.Rate);
  ASSERT_FALSE(base.Bytes.empty()) << "encoder failed";
  const fs::path input = dir / "in";
  test_support::WriteFileBytes(input, base.Bytes.data(), base.Bytes.size());
  if (const char* keep = std::getenv("XAPACK_DAMAGE_KEEP")) {
    fs::copy_file(input, fs::path(keep) / (format + " intact"),
                  fs::copy_options::overwrite_existing);
  }
  const TDecodedFile intact = DecodeWithLibrary(input);
  ASSERT_TRUE(intact.Opened);
  // An XA file of the intact input, which a refused run must leave as it is.
  test_support::TRunOptions in_dir;
  in_dir.WorkingDirectory = dir.Path();
  test_support::RunXapack({"out.xa", "in"}, in_dir);
  ASSERT_EQ(intact.Filled, 0) << "the intact file is sound";
  const int channels = intact.Channels;
  const TReferenceDecoder* reference = ReferenceFor(format);
  TReferenceRun reference_intact;
  if (reference) {
    ASSERT_TRUE(fs::exists(reference->Program)) << reference->Program << " (scripts/setup.sh)";
    reference_intact = RunReference(*reference, input, dir / "ref.wav");
    ASSERT_FALSE(reference_intact.Complained);
    ASSERT_FALSE(reference_intact.Samples.empty());
  }

  for (const TDamagedInput& damaged : MiddleDamage(base)) {
    SCOPED_TRACE(damaged.Name);
    test_support::WriteFileBytes(input, damaged.Bytes.data(), damaged.Bytes.size());
    if (const char* keep = std::getenv("XAPACK_DAMAGE_KEEP")) {  // for a look by hand
      fs::copy_file(input, fs::path(keep) / damaged.Name, fs::copy_options::overwrite_existing);
    }
    const TDecodedFile got = DecodeWithLibrary(input);
    ASSERT_TRUE(got.Opened);
    EXPECT_EQ(got.Decoded, got.Length - got.Filled);
    EXPECT_EQ(got.Filled == 0, got.FirstFilled == -1);
    CheckTheToolOn(dir, got);
    if (!reference) {
      // libsndfile reads every PCM byte, whatever it holds: nothing to see, nothing filled.
      EXPECT_EQ(got.Filled, 0);
      std::cout << "[ figures  ] " << damaged.Name << ": filled " << got.Filled << "\n";
      continue;
    }
    const TReferenceRun ref = RunReference(*reference, input, dir / "ref.wav");
    const std::int64_t ref_lost = FramesLost(reference_intact.Samples, ref.Samples, channels);
    const bool ref_sees = ref.Complained || ref_lost > 0;
    const std::int64_t tail_from = intact.Length * 4 / 5;
    const std::int64_t tail_to = std::min(intact.Length, got.Length) - 64;
    const double tail = Correlation(intact.Samples, got.Samples, channels, tail_from, tail_to);
    std::cout << "[ figures  ] " << damaged.Name << ": length " << got.Length << " of "
              << intact.Length << ", filled " << got.Filled << " from " << got.FirstFilled
              << "; the reference decoder " << (ref.Complained ? "complains" : "is silent")
              << " and loses " << ref_lost << "; the tail correlates " << tail << "\n";
    // Never a sound file called damaged, never a damaged one passed as sound.
    EXPECT_EQ(got.Filled > 0, ref_sees)
        << "filled " << got.Filled << ", reference lost " << ref_lost;
    if (got.Filled == 0) continue;
    // No more than its own decoder loses (which gives up sooner at times: mpg123 after 1024
    // bytes, opusdec around a broken page); FLAC and Speex lose exactly the same frames.
    EXPECT_LE(got.Filled, ref_lost + intact.Length / 100);
    if (format == "flac" || format == "speex") {
      EXPECT_EQ(got.Filled, ref_lost);
    }
    EXPECT_EQ(got.Length, intact.Length);
    const std::int64_t at = static_cast<std::int64_t>(MiddleDamageOffset(base)) * intact.Length /
                            static_cast<std::int64_t>(base.Bytes.size());
    EXPECT_LT(std::abs(got.FirstFilled - at), intact.Length / 5) << "near the damage";
    // Nothing after the damage has moved.
    EXPECT_GT(tail, 0.9);
  }
}

// Over the whole damaged set (cuts, impossible header fields, flips, bursts): a file in which
// the library filled frames is one its format's own decoder also finds damaged (it says so,
// loses frames or gives up). Files its decoder reads without a word keep their outcome.
TEST_P(DamagedInputRecovery, NeverCallsASoundFileDamaged) {
  const std::string format = GetParam();
  const TReferenceDecoder* reference = ReferenceFor(format);
  if (!reference) GTEST_SKIP() << "libsndfile and libopenmpt fill nothing";
  TempDir dir;
  const TBaseInput base = MakeBaseInput(format, dir.Path());
  ASSERT_FALSE(base.Bytes.empty()) << "encoder failed";
  const fs::path input = dir / "in";
  test_support::WriteFileBytes(input, base.Bytes.data(), base.Bytes.size());
  const TReferenceRun reference_intact = RunReference(*reference, input, dir / "ref.wav");
  ASSERT_FALSE(reference_intact.Complained);
  int files = 0, filled = 0;
  for (const TDamagedInput& damaged : Damage(base, 1)) {
    test_support::WriteFileBytes(input, damaged.Bytes.data(), damaged.Bytes.size());
    const TDecodedFile got = DecodeWithLibrary(input);
    if (!got.Opened) continue;
    ++files;
    if (got.Filled == 0) continue;
    ++filled;
    SCOPED_TRACE(damaged.Name);
    const TReferenceRun ref = RunReference(*reference, input, dir / "ref.wav");
    const bool gave_up = ref.Samples.empty();
    const std::int64_t lost =
        gave_up ? 0 : FramesLost(reference_intact.Samples, ref.Samples, ref.Channels);
    EXPECT_TRUE(ref.Complained || gave_up || lost > 0)
        << "filled " << got.Filled << " of " << got.Length << " from " << got.FirstFilled;
  }
  std::cout << "[ figures  ] " << format << ": " << filled << " of " << files
            << " damaged files that open have frames filled\n";
}

// 200 MB of other bytes after the last page (a sparse stretch of zeros here): libvorbisfile
// searches back from the end for the last page over the tail again for every 64 KiB it steps
// back, for hours at this size; the decoding library shows it the stream up to that page.
TEST(DamagedVorbis, ALongTailAfterTheLastPageDecodesAsWithoutIt) {
  TempDir dir;
  const TBaseInput base = MakeBaseInput("vorbis", dir.Path());
  ASSERT_FALSE(base.Bytes.empty()) << "encoder failed";
  const fs::path input = dir / "in.ogg";
  test_support::WriteFileBytes(input, base.Bytes.data(), base.Bytes.size());
  const TDecodedFile intact = DecodeWithLibrary(input);
  fs::resize_file(input, std::uintmax_t{200} << 20);
  const TDecodedFile tailed = DecodeWithLibrary(input);
  ASSERT_TRUE(tailed.Opened);
  EXPECT_EQ(tailed.Length, intact.Length);
  EXPECT_EQ(tailed.Filled, 0);
  EXPECT_TRUE(tailed.Samples == intact.Samples);
}

INSTANTIATE_TEST_SUITE_P(EveryFormat, DamagedInputRecovery, ::testing::ValuesIn(BaseFormats()),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace reliability
