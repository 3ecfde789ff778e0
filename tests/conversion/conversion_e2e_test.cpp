// The built xapack with the real libraries, on files the tests write.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"
#include "wav_fixtures.h"

namespace {

namespace fs = std::filesystem;
using test_support::Lines;
using test_support::NamesIn;
using test_support::ReadFileBytes;
using test_support::TempDir;
using wav_fixtures::ReadXAFields;
using wav_fixtures::StereoSignal;
using wav_fixtures::WriteWav16;

// The range is not checked against the vector, so the tests assert the file's size before they
// slice it.
std::vector<std::uint8_t> Slice(const std::vector<std::uint8_t>& bytes, std::size_t from,
                                std::size_t count) {
  return std::vector<std::uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                                   bytes.begin() + static_cast<std::ptrdiff_t>(from + count));
}

// Covers from up to, but not including, to. An empty range counts as zero, which the case without
// a gap between the tracks relies on.
bool AllZero(const std::vector<std::uint8_t>& bytes, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

// An XA file from an earlier run, by its magic.
const std::string kOldXA = "XA30 an old file";
// The magic 0x92783465 in the order its bytes have in the file, lowest byte first.
const std::vector<std::uint8_t> kDefaultMagic = {0x65, 0x34, 0x78, 0x92};

// Text and rate go together: tests that expect this line write their input with 2 channels at
// 44100 Hz.
const char* kReport44100 = "Track #0: 2 channel(s), 44100 Hz, 16 bits per sample";
const char* kReport44100Track1 = "Track #1: 2 channel(s), 44100 Hz, 16 bits per sample";

// Unknown options stay warnings: the conversion that follows ends with status 0.
TEST(ConversionRun, UnknownOptionsAreWarningsAndTheConversionEndsWithZero) {
  TempDir dir;
  WriteWav16(dir / "in.wav", StereoSignal(1000, 1), 2, 44100);
  // One leading character is taken off an unknown option, so "--bar" is reported as "-bar". The
  // options stand before and after the file names, which keep their meaning by order. The warnings
  // come first, before the inputs are reported.
  auto run = test_support::RunXapackIn(dir, {"/Foo", "out.xa", "in.wav", "--bar"});
  EXPECT_EQ(run.Stdout,
            Lines({"Warning: Unknown option \"Foo\".", "Warning: Unknown option \"-bar\".",
                   kReport44100, "Track #0: Loading samples", "Track #0: Writing"}));
  EXPECT_EQ(run.Stderr, "");
  EXPECT_EQ(run.ExitStatus, 0);
}

TEST(ConversionRun, OneRawTrack) {
  TempDir dir;
  // 1000 frames of two 16-bit channels are the 4000 bytes expected as Track0Size.
  auto samples = StereoSignal(1000, 1);
  WriteWav16(dir / "in.wav", samples, 2, 44100);
  auto run = test_support::RunXapackIn(dir, {"out.xa", "in.wav"});
  EXPECT_EQ(run.Stdout, Lines({kReport44100, "Track #0: Loading samples", "Track #0: Writing"}));
  EXPECT_EQ(run.ExitStatus, 0);
  EXPECT_EQ(run.Stderr, "");

  auto file = ReadFileBytes(dir / "out.xa");
  ASSERT_EQ(file.size(), 2048u + 4000u);
  auto h = ReadXAFields(file);
  EXPECT_EQ(h.Magic, 0x92783465u);
  EXPECT_EQ(h.FixedValue, 2u);
  EXPECT_EQ(h.SampleRate, 44100u);
  EXPECT_EQ(h.Compressed, 0u);
  EXPECT_EQ(h.Track0Offset, 2048u);
  // With a single track the offset and size of track 1 are both 0, so a reader can tell that there
  // is none.
  EXPECT_EQ(h.Track1Offset, 0u);
  EXPECT_EQ(h.Track0Size, 4000u);
  EXPECT_EQ(h.Track1Size, 0u);
  EXPECT_EQ(h.DataRate, 44100u * 8);
  EXPECT_EQ(h.BlockSize, 0u);
  // The header fields end at byte 40, and zeros fill the space up to the samples at 2048.
  EXPECT_TRUE(AllZero(file, 40, 2048));
  EXPECT_EQ(Slice(file, 2048, 4000), wav_fixtures::LittleEndianBytes(samples));
}

struct TwoTrackCase {
  std::size_t Frames0;
  std::size_t Frames1;
  // The end of track 0 rounded up to a multiple of 2048. 1000 frames end at 2048 + 4000 = 6048, so
  // track 1 starts at 6144 after 96 zero bytes; 512 frames end at 4096, which is a boundary
  // already.
  std::uint32_t Track1Offset;
};

void PrintTo(const TwoTrackCase& c, std::ostream* os) {
  *os << c.Frames0 << " and " << c.Frames1 << " frames";
}

class TwoRawTracks : public testing::TestWithParam<TwoTrackCase> {};

TEST_P(TwoRawTracks, Track1StartsAtTheNextBoundaryAndTheFileEndsWithIt) {
  const TwoTrackCase& c = GetParam();
  TempDir dir;
  auto samples0 = StereoSignal(c.Frames0, 2);
  auto samples1 = StereoSignal(c.Frames1, 3);
  WriteWav16(dir / "a.wav", samples0, 2, 44100);
  WriteWav16(dir / "b.wav", samples1, 2, 44100);
  auto run = test_support::RunXapackIn(dir, {"out.xa", "a.wav", "b.wav"});
  EXPECT_EQ(run.Stdout,
            Lines({kReport44100, kReport44100Track1, "Track #0: Loading samples",
                   "Track #1: Loading samples", "Track #0: Writing", "Track #1: Writing"}));
  EXPECT_EQ(run.ExitStatus, 0);

  auto file = ReadFileBytes(dir / "out.xa");
  auto h = ReadXAFields(file);
  std::size_t size0 = c.Frames0 * 4;
  std::size_t size1 = c.Frames1 * 4;
  EXPECT_EQ(h.Track0Size, size0);
  EXPECT_EQ(h.Track1Size, size1);
  EXPECT_EQ(h.Track1Offset, c.Track1Offset);
  // Only the space between the tracks is filled. The file ends with the last sample of track 1 and
  // is not rounded up: with 777 frames that is 6144 + 3108 = 9252 bytes. The check also guards the
  // slices below.
  ASSERT_EQ(file.size(), c.Track1Offset + size1);
  EXPECT_TRUE(AllZero(file, 40, 2048));
  EXPECT_EQ(Slice(file, 2048, size0), wav_fixtures::LittleEndianBytes(samples0));
  EXPECT_TRUE(AllZero(file, 2048 + size0, c.Track1Offset));
  EXPECT_EQ(Slice(file, c.Track1Offset, size1), wav_fixtures::LittleEndianBytes(samples1));

  // The parallel variant of the same conversion differs in the magic only.
  auto parallel_run =
      test_support::RunXapackIn(dir, {"parallel.xa", "a.wav", "b.wav", "/parallel"});
  EXPECT_EQ(parallel_run.ExitStatus, 0);
  auto parallel = ReadFileBytes(dir / "parallel.xa");
  // Needed before the comparison below, since std::equal with three iterators reads as many bytes
  // from the second file as from the first.
  ASSERT_EQ(parallel.size(), file.size());
  EXPECT_EQ(Slice(file, 0, 4), std::vector<std::uint8_t>({0x65, 0x34, 0x78, 0x92}));
  EXPECT_EQ(Slice(parallel, 0, 4), std::vector<std::uint8_t>({0x58, 0x41, 0x33, 0x30}));
  EXPECT_TRUE(std::equal(file.begin() + 4, file.end(), parallel.begin() + 4));
}

// The frame counts make the test name, as in "Frames1000And777", so a pair of counts may be listed
// only once.
INSTANTIATE_TEST_SUITE_P(Sizes, TwoRawTracks,
                         testing::Values(TwoTrackCase{1000, 777, 6144},  // a zero gap
                                         TwoTrackCase{512, 300, 4096}),
                         [](const testing::TestParamInfo<TwoTrackCase>& info) {
                           return "Frames" + std::to_string(info.param.Frames0) + "And" +
                                  std::to_string(info.param.Frames1);
                         });  // exactly one boundary

TEST(ConversionRun, CompressedTracksAreWholeBlocksAtAFittedRate) {
  TempDir dir;
  WriteWav16(dir / "a.wav", StereoSignal(5000, 4), 2, 44100);  // 2 blocks of 2041 frames
  WriteWav16(dir / "b.wav", StereoSignal(2041, 5), 2, 44100);  // exactly 1 block
  // The option works with a dash and in capitals as well as in the "/compress" spelling of other
  // tests.
  auto run = test_support::RunXapackIn(dir, {"out.xa", "a.wav", "b.wav", "-COMPRESS"});
  EXPECT_EQ(run.Stdout,
            Lines({kReport44100, kReport44100Track1, "Track #0: Loading samples",
                   "Track #1: Loading samples",
                   "Warning: Adjusting sample rate to 44902 Hz (1.82 % distortion).",
                   "         Use a multiple of 4082 Hz to avoid this.", "Track #0: Compressing",
                   "Track #1: Compressing", "Track #0: Writing", "Track #1: Writing"}));
  EXPECT_EQ(run.ExitStatus, 0);
  auto file = ReadFileBytes(dir / "out.xa");
  auto h = ReadXAFields(file);
  // 44100 / 4082 is about 10.80, so the rate goes to 11 * 4082 = 44902 Hz, a change of 802 / 44100
  // = 1.82 %. The same 11 is the factor in the data rate.
  EXPECT_EQ(h.SampleRate, 44902u);
  EXPECT_EQ(h.Compressed, 1u);
  EXPECT_EQ(h.BlockSize, 2048u);
  EXPECT_EQ(h.DataRate, 11u * 8192);
  // Of 5000 frames, 2 * 2041 = 4082 are compressed and 918 are dropped. Two blocks of 2048 bytes
  // end on a boundary, so track 1 follows at 6144 without a gap and the file ends at 8192.
  EXPECT_EQ(h.Track0Size, 2u * 2048);
  EXPECT_EQ(h.Track1Offset, 2048u + 2 * 2048);
  EXPECT_EQ(h.Track1Size, 2048u);
  EXPECT_EQ(file.size(), 2048u + 3 * 2048);
}

// /pad fills each track's last part block with silence: the bytes of the input padded by hand,
// and a track shorter than one block becomes one block instead of being refused.
TEST(ConversionRun, PadFillsTheLastPartBlockWithSilence) {
  TempDir dir;
  std::vector<std::int16_t> a = StereoSignal(5000, 4);  // 2 blocks and 918 frames
  std::vector<std::int16_t> b = StereoSignal(100, 5);
  WriteWav16(dir / "a.wav", a, 2, 44100);
  WriteWav16(dir / "b.wav", b, 2, 44100);
  // resize adds zeros, which are silence in signed 16-bit samples. Track a grows from 5000 to 6123
  // frames, three blocks, and track b from 100 to 2041 frames, one block.
  a.resize(3 * 2041 * 2);
  b.resize(2041 * 2);
  WriteWav16(dir / "a-padded.wav", a, 2, 44100);
  WriteWav16(dir / "b-padded.wav", b, 2, 44100);
  for (const char* spelling : {"/pad", "--PAD"}) {
    SCOPED_TRACE(spelling);
    auto run = test_support::RunXapackIn(dir, {"out.xa", "a.wav", "b.wav", "/compress", spelling});
    EXPECT_EQ(run.ExitStatus, 0) << run.Stdout;
    auto h = ReadXAFields(ReadFileBytes(dir / "out.xa"));
    EXPECT_EQ(h.Track0Size, 3u * 2048);
    EXPECT_EQ(h.Track1Size, 2048u);
    ASSERT_EQ(
        test_support::RunXapackIn(dir, {"by-hand.xa", "a-padded.wav", "b-padded.wav", "/compress"})
            .ExitStatus,
        0);
    // Comparing whole files covers the header too: padding by the option must leave no trace that
    // padding by hand would not.
    EXPECT_EQ(ReadFileBytes(dir / "out.xa"), ReadFileBytes(dir / "by-hand.xa"));
  }
  // Without it the part block is dropped, and the short track refused.
  auto dropped = test_support::RunXapackIn(dir, {"cut.xa", "a.wav", "/compress"});
  EXPECT_EQ(ReadXAFields(ReadFileBytes(dir / "cut.xa")).Track0Size, 2u * 2048);
  auto refused = test_support::RunXapackIn(dir, {"short.xa", "b.wav", "/compress"});
  EXPECT_EQ(refused.ExitStatus, 1);
  // Raw tracks have no blocks: /pad changes nothing.
  ASSERT_EQ(test_support::RunXapackIn(dir, {"raw.xa", "a.wav"}).ExitStatus, 0);
  ASSERT_EQ(test_support::RunXapackIn(dir, {"raw-pad.xa", "a.wav", "/pad"}).ExitStatus, 0);
  EXPECT_EQ(ReadFileBytes(dir / "raw.xa"), ReadFileBytes(dir / "raw-pad.xa"));
}

TEST(ConversionRun, ARateAtAMultipleOfTheBlockIsKept) {
  TempDir dir;
  // 40820 is 10 * 4082, so the output has no warning between loading and compressing, and 4082
  // frames make two whole blocks.
  WriteWav16(dir / "a.wav", StereoSignal(4082, 6), 2, 40820);
  auto run = test_support::RunXapackIn(dir, {"out.xa", "a.wav", "/compress"});
  EXPECT_EQ(run.Stdout,
            Lines({"Track #0: 2 channel(s), 40820 Hz, 16 bits per sample",
                   "Track #0: Loading samples", "Track #0: Compressing", "Track #0: Writing"}));
  auto h = ReadXAFields(ReadFileBytes(dir / "out.xa"));
  EXPECT_EQ(h.SampleRate, 40820u);
  EXPECT_EQ(h.DataRate, 10u * 8192);
}

TEST(ConversionRun, TheLowestRateThatCompressesIsJustAboveHalfABlock) {
  TempDir dir;
  // 100 frames would also be too few for a block, but the expected message is about the rate: that
  // check comes first.
  WriteWav16(dir / "low.wav", StereoSignal(100, 7), 2, 2041);
  WriteWav16(dir / "ok.wav", StereoSignal(2041, 7), 2, 2042);
  auto low = test_support::RunXapackIn(dir, {"low.xa", "low.wav", "/compress"});
  EXPECT_EQ(
      low.Stdout,
      Lines({"Track #0: 2 channel(s), 2041 Hz, 16 bits per sample", "Track #0: Loading samples",
             "Error: Sample rate 2041 Hz is too low to compress. Use at least 2042 Hz."}));
  EXPECT_EQ(low.ExitStatus, 1);
  EXPECT_FALSE(fs::exists(dir / "low.xa"));

  // 2042 / 4082 is just above one half and goes up to 1, so the rate becomes 4082 Hz. The change
  // of 2040 / 2042 is 99.90 %, the largest upward step a whole rate can meet with this block size.
  auto ok = test_support::RunXapackIn(dir, {"ok.xa", "ok.wav", "/compress"});
  EXPECT_EQ(ok.Stdout, Lines({"Track #0: 2 channel(s), 2042 Hz, 16 bits per sample",
                              "Track #0: Loading samples",
                              "Warning: Adjusting sample rate to 4082 Hz (99.90 % distortion).",
                              "         Use a multiple of 4082 Hz to avoid this.",
                              "Track #0: Compressing", "Track #0: Writing"}));
  EXPECT_EQ(ok.ExitStatus, 0);
  EXPECT_EQ(ReadFileBytes(dir / "ok.xa").size(), 2048u + 2048u);
}

// A valid WAV without frames (44 bytes) is an empty track: raw, the file is the header alone.
TEST(ConversionRun, AnEmptyWavMakesAnEmptyTrack) {
  TempDir dir;
  WriteWav16(dir / "empty.wav", {}, 2, 44100);
  // Makes sure that the input really is a bare header, so that the test does not pass on a file
  // with samples in it.
  ASSERT_EQ(fs::file_size(dir / "empty.wav"), 44u);
  auto run = test_support::RunXapackIn(dir, {"out.xa", "empty.wav"});
  EXPECT_EQ(run.Stdout, Lines({kReport44100, "Track #0: Loading samples", "Track #0: Writing"}));
  EXPECT_EQ(run.ExitStatus, 0);
  std::vector<std::uint8_t> file = ReadFileBytes(dir / "out.xa");
  // The zeros up to byte 2048 belong to the samples that follow them; without samples the file
  // stops after the 40 header bytes.
  ASSERT_EQ(file.size(), 40u);
  wav_fixtures::TXAFields fields = ReadXAFields(file);
  EXPECT_EQ(fields.Track0Size, 0u);
  EXPECT_EQ(fields.Track1Size, 0u);
}

// Runs that end with an error line: no file is created, and an old file stays as it was.
struct FailureCase {
  const char* Name;
  std::vector<std::string> Args;
  // The complete expected standard output, so a case also fixes how far the run gets before it
  // stops.
  std::vector<std::string> Lines;
  std::string Stderr;  // the reason after the error line, where the system has one
};

void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.Name;
}

class FailingRun : public testing::TestWithParam<FailureCase> {};

// One set of inputs is written for each case, and the case picks from it by name. long.wav has
// enough frames for two blocks while good.wav, with 300, has too few for one, so together they
// make track 1 the only short one.
TEST_P(FailingRun, WritesItsLineAndLeavesTheOldFile) {
  TempDir dir;
  WriteWav16(dir / "good.wav", StereoSignal(300, 8), 2, 44100);
  WriteWav16(dir / "good2.wav", StereoSignal(200, 9), 2, 44100);
  WriteWav16(dir / "long.wav", StereoSignal(5000, 9), 2, 44100);
  WriteWav16(dir / "mono.wav", std::vector<std::int16_t>(100), 1, 44100);
  // One hertz apart from good.wav: the rates must be equal, not merely close.
  WriteWav16(dir / "rate.wav", StereoSignal(200, 9), 2, 44101);
  wav_fixtures::WriteWavOfSubtype(dir / "u8.wav", SF_FORMAT_PCM_U8, 2, 22050, 100);
  test_support::WriteFileText(dir / "noise.wav", "this is not audio at all");
  test_support::WriteFileText(dir / "old.xa", kOldXA);
  fs::create_directory(dir / "adir");

  auto run = test_support::RunXapackIn(dir, GetParam().Args);
  EXPECT_EQ(run.Stdout, Lines(GetParam().Lines));
  EXPECT_EQ(run.ExitStatus, 1);
  // Refusals that xapack decides itself, such as a wrong format or a short track, leave standard
  // error empty; failures to open a file add a reason there.
  EXPECT_EQ(run.Stderr, GetParam().Stderr);
  auto old = ReadFileBytes(dir / "old.xa");
  EXPECT_EQ(std::string(old.begin(), old.end()), kOldXA);
  // The directory in the output path must not be created on the way to the error.
  EXPECT_FALSE(fs::exists(dir / "missing" / "out.xa"));
  // The complete list of names shows that no new or temporary file is left behind, whichever step
  // failed.
  EXPECT_EQ(NamesIn(dir.Path()),
            std::vector<std::string>({"adir", "good.wav", "good2.wav", "long.wav", "mono.wav",
                                      "noise.wav", "old.xa", "rate.wav", "u8.wav"}));
}

// The expected lines fix the order of the steps. Both inputs are opened before either is reported,
// since an unreadable second input gives no track line. Both are reported before formats and rates
// are compared, then the output path is tried, then samples are loaded, and only then is the
// length for compression checked.
INSTANTIATE_TEST_SUITE_P(
    Cases, FailingRun,
    testing::Values(
        FailureCase{"UnreadableInput0",
                    {"old.xa", "none.wav", "good.wav"},
                    {"Error: Could not read \"none.wav\"."},
                    "xapack: none.wav: No such file or directory\n"},
        FailureCase{"UndecodableInput0",
                    {"old.xa", "noise.wav"},
                    {"Error: Could not read \"noise.wav\"."},
                    "xapack: noise.wav: not a format that the decoding library opens: it looks "
                    "like text\n"},
        FailureCase{"UnreadableInput1",
                    {"old.xa", "good.wav", "none.wav"},
                    {"Error: Could not read \"none.wav\"."},
                    "xapack: none.wav: No such file or directory\n"},
        FailureCase{"MonoTrack1",
                    {"old.xa", "good.wav", "mono.wav"},
                    {kReport44100, "Track #1: 1 channel(s), 44100 Hz, 16 bits per sample",
                     "Error: All tracks are required to have 16-bit samples and 2 channels."},
                    ""},
        FailureCase{"EightBitTrack0",
                    {"old.xa", "u8.wav", "good.wav", "/compress"},
                    {"Track #0: 2 channel(s), 22050 Hz, 8 bits per sample", kReport44100Track1,
                     "Error: All tracks are required to have 16-bit samples and 2 channels."},
                    ""},
        FailureCase{"RatesDiffer",
                    {"old.xa", "good.wav", "rate.wav"},
                    {kReport44100, "Track #1: 2 channel(s), 44101 Hz, 16 bits per sample",
                     "Error: All tracks are required to have the same sample rate."},
                    ""},
        // A file that cannot be made is found before the tracks are loaded and compressed.
        FailureCase{
            "MissingDirectory",
            {"missing/out.xa", "good.wav", "good2.wav"},
            {kReport44100, kReport44100Track1, "Error: Cannot write to \"missing/out.xa\"."},
            "xapack: missing/out.xa: No such file or directory\n"},
        FailureCase{"MissingDirectoryCompressed",
                    {"missing/out.xa", "good.wav", "/compress"},
                    {kReport44100, "Error: Cannot write to \"missing/out.xa\"."},
                    "xapack: missing/out.xa: No such file or directory\n"},
        FailureCase{"ADirectoryAsTheXAFile",
                    {"adir", "good.wav"},
                    {kReport44100, "Error: Cannot write to \"adir\"."},
                    "xapack: adir: Is a directory\n"},
        FailureCase{"TooShortToCompress",
                    {"old.xa", "good.wav", "/compress"},
                    {kReport44100, "Track #0: Loading samples",
                     "Error: Track #0 is too short to compress: 300 frames, at least 2041 are "
                     "needed."},
                    ""},
        FailureCase{"Track1TooShortToCompress",
                    {"old.xa", "long.wav", "good.wav", "/compress"},
                    {kReport44100, kReport44100Track1, "Track #0: Loading samples",
                     "Track #1: Loading samples",
                     "Error: Track #1 is too short to compress: 300 frames, at least 2041 are "
                     "needed."},
                    ""}),
    [](const testing::TestParamInfo<FailureCase>& info) { return info.param.Name; });

// The reason after "Error: Could not read", for inputs the decoding library refuses: what the
// file's first bytes look like.
struct TReasonCase {
  const char* Name;
  // A std::string because several contents hold zero bytes, at which a C string would end.
  std::string Content;
  std::string Reason;
};

void PrintTo(const TReasonCase& c, std::ostream* os) {
  *os << c.Name;
}

class ReasonLine : public testing::TestWithParam<TReasonCase> {};

// The input is refused before a track line is printed, so standard output holds the error alone.
// The reason goes to standard error after the program's name and the input as it was given.
TEST_P(ReasonLine, FollowsTheErrorLineOnStandardError) {
  TempDir dir;
  test_support::WriteFileText(dir / "in.bin", GetParam().Content);
  auto run = test_support::RunXapackIn(dir, {"out.xa", "in.bin"});
  EXPECT_EQ(run.Stdout, "Error: Could not read \"in.bin\".\n");
  EXPECT_EQ(run.Stderr, "xapack: in.bin: " + GetParam().Reason + "\n");
  EXPECT_EQ(run.ExitStatus, 1);
}

// Starts the reason for contents outside the audio families that the library handles. Contents
// that look like such a family get the "cannot decode it" wording instead.
const std::string kNotAFormat = "not a format that the decoding library opens: ";

// Literals with zero bytes are passed with their length, since the constructor without one would
// stop at the first zero. In the RIFX header "data" is a literal of its own because the hex escape
// before it would otherwise take in the "da". Of the ten unknown bytes only the first eight are
// shown.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReasonLine,
    testing::Values(
        TReasonCase{"Empty", "", "the file is empty"},
        // The header promises 1000 bytes of samples that are not there.
        TReasonCase{"WaveCutShort",
                    std::string("RIFF\x24\0\0\0WAVEfmt \x10\0\0\0\x01\0\x02\0\x44\xac\0\0"
                                "\x10\xb1\x02\0\x04\0\x10\0data\xe8\x03\0\0",
                                44),
                    "looks like a RIFF/WAVE file, but the decoding library cannot decode it "
                    "(damaged, cut short, or an encoding it lacks)"},
        // The same header with its numbers big-endian, and a little-endian Sun AU header with
        // no samples behind it: families the library decodes.
        TReasonCase{"RifxCutShort",
                    std::string("RIFX\0\0\0\x24WAVEfmt \0\0\0\x10\0\x01\0\x02\0\0\xac\x44"
                                "\0\x02\xb1\x10\0\x04\0\x10"
                                "data\0\0\x03\xe8",
                                44),
                    "looks like a RIFX (big-endian WAVE) file, but the decoding library cannot "
                    "decode it (damaged, cut short, or an encoding it lacks)"},
        TReasonCase{"LittleEndianAuCutShort",
                    std::string("dns.\x18\0\0\0\xe8\x03\0\0\x03\0\0\0\x44\xac\0\0\x02\0\0\0", 24),
                    "looks like a Sun AU file, but the decoding library cannot decode it "
                    "(damaged, cut short, or an encoding it lacks)"},
        TReasonCase{"DamagedFlac", "fLaC and then nothing that FLAC knows",
                    "looks like FLAC audio, but the decoding library cannot decode it (damaged, "
                    "cut short, or an encoding it lacks)"},
        TReasonCase{"Zip", "PK\x03\x04 an archive", kNotAFormat + "it looks like a ZIP archive"},
        TReasonCase{"Pdf", "%PDF-1.4 a document", kNotAFormat + "it looks like a PDF document"},
        TReasonCase{"UnknownBytes", std::string("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09", 10),
                    kNotAFormat + "its first bytes are 00 01 02 03 04 05 06 07"}),
    [](const testing::TestParamInfo<TReasonCase>& info) { return std::string(info.param.Name); });

TEST(ConversionRun, ReplacesAnExistingFileWhole) {
  TempDir dir;
  auto samples = StereoSignal(100, 10);
  WriteWav16(dir / "in.wav", samples, 2, 44100);
  // The old file is much longer than the 2448 bytes of the new one, and its 0xAB filling would be
  // seen both in an output that is not shortened and in a header gap that is not written.
  std::vector<std::uint8_t> old(100000, 0xAB);
  std::copy(kDefaultMagic.begin(), kDefaultMagic.end(), old.begin());  // an earlier XA file
  test_support::WriteFileBytes(dir / "out.xa", old.data(), old.size());
  auto run = test_support::RunXapackIn(dir, {"out.xa", "in.wav"});
  EXPECT_EQ(run.ExitStatus, 0);
  auto file = ReadFileBytes(dir / "out.xa");
  ASSERT_EQ(file.size(), 2048u + 400u);
  EXPECT_TRUE(AllZero(file, 40, 2048));
  EXPECT_EQ(Slice(file, 2048, 400), wav_fixtures::LittleEndianBytes(samples));
}

// "../" repeated reaches the root from any working directory.
std::string RelativeToRoot(const fs::path& from, const std::string& absolute) {
  std::string relative;
  // A path such as /tmp/x has three parts, the root included, which gives "../../../". One step
  // more than needed does no harm, since the parent of the root is the root.
  for (auto it = from.begin(); it != from.end(); ++it) relative += "../";
  // Drops the leading slash, so the second argument must be an absolute path: "/dev/full" is
  // appended as "dev/full".
  return relative + absolute.substr(1);
}

// With /compress, a file system without room for the XA file fails before compressing: the new
// file's size is reserved once the tracks are loaded. A small tmpfs of a mount namespace of its
// own stands for the full disk (root only).
TEST(ConversionRun, AFullDiskFailsBeforeCompressingAndLeavesNothing) {
  TempDir dir;
  // 60 blocks of 2048 bytes are 122880 bytes, about twice the 64 KiB that the small file system
  // holds.
  WriteWav16(dir / "a.wav", StereoSignal(60 * 2041, 13), 2, 44100);  // 120 KiB compressed
  fs::create_directories(dir / "small");
  test_support::TRunOptions options;
  options.WorkingDirectory = dir.Path();
  // The exit status is kept before ls runs, so the shell can still return xapack's own. ls -A
  // prints what is left in the directory to the same standard output, so a leftover file would
  // break the comparison below. Status 77 marks a mount that was refused, which skips the test.
  const std::string command = "mount -t tmpfs -o size=64k none small || exit 77; " +
                              (test_support::BinDir() / "xapack").string() +
                              " small/out.xa a.wav /compress; status=$?; ls -A small; "
                              "exit $status";
  auto run = test_support::Run("/usr/bin/unshare", {"-m", "/bin/sh", "-c", command}, options);
  if (run.ExitStatus == 77 || run.Stderr.find("unshare:") != std::string::npos) {
    GTEST_SKIP() << "no mount namespace here: " << run.Stderr;
  }
  // Neither the rate warning for 44100 Hz nor a "Compressing" line appears: the run ends before
  // the compress stage has printed its first line.
  EXPECT_EQ(run.Stdout, Lines({kReport44100, "Track #0: Loading samples",
                               "Error: Writing to \"small/out.xa\" failed."}));
  EXPECT_EQ(run.Stderr, "xapack: small/out.xa: No space left on device\n");
  EXPECT_EQ(run.ExitStatus, 1);
}

TEST(ConversionRun, AFullDeviceFailsOnceAfterTheWholeSequence) {
  TempDir dir;
  WriteWav16(dir / "a.wav", StereoSignal(3000, 11), 2, 44100);
  WriteWav16(dir / "b.wav", StereoSignal(300, 12), 2, 44100);
  // Linux offers /dev/full as a device that can be opened but answers writes with "no space left".
  // The path given to xapack leads there from the temporary directory.
  std::string full = RelativeToRoot(dir.Path(), "/dev/full");
  auto run = test_support::RunXapackIn(dir, {full, "a.wav", "b.wav"});
  // The failure is reported after both "Writing" lines and once, not per track or per write.
  EXPECT_EQ(run.Stdout, Lines({kReport44100, kReport44100Track1, "Track #0: Loading samples",
                               "Track #1: Loading samples", "Track #0: Writing",
                               "Track #1: Writing", "Error: Writing to \"" + full + "\" failed."}));
  EXPECT_EQ(run.ExitStatus, 1);
}

TEST(UsageScreen, ShowsTheExecutablesOwnNameAndOneLinePerFormat) {
  TempDir dir;
  // A copy under another name, with its libraries beside it.
  for (const char* name : {"libaudiere.so", "libIMAMgr.so"}) {
    fs::copy_file(test_support::BinDir() / name, dir / name);
  }
  // The new name must appear in the usage line, which shows that the name is taken from the
  // running program and not from a fixed text.
  fs::copy_file(test_support::BinDir() / "xapack", dir / "my-packer.bin");
  auto run = test_support::Run(dir / "my-packer.bin", {"only-one-name.xa"});
  EXPECT_EQ(run.ExitStatus, 2);  // shown for a missing input, not asked for
  std::istringstream lines(run.Stdout);
  std::string line;
  std::vector<std::string> head;
  // The counter is tested before getline, so exactly four lines are taken and the first format
  // line is left for the loop below.
  for (int i = 0; i < 4 && std::getline(lines, line); ++i) head.push_back(line);
  EXPECT_EQ(head, std::vector<std::string>(
                      {"Usage: my-packer.bin <XAFile> <InFile0> [<InFile1>] [/compress] "
                       "[/parallel]",
                       "", "Input file formats supported through Audiere:", ""}));
  // A line is a name, then its patterns in brackets, then one blank, as in "X (*.a, *.b) " or "X
  // () " for a format without extensions. The trailing blank is part of the match.
  const std::regex format_line(R"(.* \((\*\.[^ ,]+, )*\*\.[^ ,]+\) |.* \(\) )");
  int formats = 0;
  bool has_wav = false;
  while (std::getline(lines, line)) {
    EXPECT_TRUE(std::regex_match(line, format_line)) << line;
    has_wav = has_wav || (line.starts_with("WAV (") && line.find("*.wav") != std::string::npos);
    ++formats;
  }
  // Without this an empty list would pass, as the loop would have nothing to check.
  EXPECT_GT(formats, 0);
  EXPECT_TRUE(has_wav);
  EXPECT_TRUE(run.Stdout.ends_with(") \n"));
}

}  // namespace

namespace {

// The progress line of /compress: on a terminal only, erased before the next message line, and
// the file the same as without it.
TEST(CompressProgress, IsOnATerminalOnlyAndErasedBeforeTheNextLine) {
  if (!fs::exists("/usr/bin/script")) GTEST_SKIP() << "script (util-linux) is not installed";
  TempDir dir;
  // 44902 Hz is 11 * 4082, so no warning comes between the lines searched for below, and both
  // tracks consist of whole blocks.
  WriteWav16(dir / "a.wav", StereoSignal(20 * 2041, 5), 2, 44902);
  WriteWav16(dir / "b.wav", StereoSignal(10 * 2041, 6), 2, 44902);

  // Standard error a pipe: nothing of it there.
  auto piped = test_support::RunXapackIn(dir, {"piped.xa", "a.wav", "b.wav", "/compress"});
  ASSERT_EQ(piped.ExitStatus, 0);
  EXPECT_EQ(piped.Stderr, "");

  // Standard output and standard error a terminal.
  test_support::TRunOptions options;
  options.WorkingDirectory = dir.Path();
  const std::string command =
      (test_support::BinDir() / "xapack").string() + " tty.xa a.wav b.wav /compress";
  // script runs the command on a terminal of its own: -q leaves out its own messages, -e passes on
  // the command's exit status, and -c names the command. The recording goes to /dev/null, since
  // the text is read from standard output.
  auto tty = test_support::Run("/usr/bin/script", {"-qec", command, "/dev/null"}, options);
  ASSERT_EQ(tty.ExitStatus, 0) << tty.Stdout;
  const std::string& shown = tty.Stdout;
  for (const char* track : {"Track #0", "Track #1"}) {
    SCOPED_TRACE(track);
    // The terminal turns each line feed into carriage return and line feed, hence "\r\n" here and
    // not in the other tests.
    const std::size_t compressing = shown.find(std::string(track) + ": Compressing\r\n");
    ASSERT_NE(compressing, std::string::npos) << shown;
    const std::size_t line = shown.find("\rxapack: compressing, ", compressing);
    ASSERT_NE(line, std::string::npos) << shown;
    // Blanks over the line, then the next message line starts at the left: "\r   \rTrack #".
    const std::size_t next = shown.find("Track #", line);
    ASSERT_NE(next, std::string::npos);
    // Keeps next - 2 below from going under zero, where the unsigned position would wrap to a huge
    // value.
    ASSERT_GE(next, line + 2);
    EXPECT_EQ(shown[next - 1], '\r') << shown;
    // Searches backwards from before the last carriage return, so it finds the one in front of the
    // blanks. With that one at 10, blanks at 11 to 13 and the last return at 14, next is 15 and
    // the length is 15 - 2 - 10 = 3.
    const std::size_t blank_start = shown.rfind('\r', next - 2);
    ASSERT_NE(blank_start, std::string::npos);
    const std::string blanks = shown.substr(blank_start + 1, next - 2 - blank_start);
    EXPECT_FALSE(blanks.empty());
    EXPECT_EQ(blanks.find_first_not_of(' '), std::string::npos) << shown;
  }
  EXPECT_EQ(ReadFileBytes(dir / "tty.xa"), ReadFileBytes(dir / "piped.xa"));
}

}  // namespace

namespace {

// Inputs that cannot seek are read whole, then decoded like the file itself: the same XA file.
struct TPipeCase {
  const char* Name;
  // " /compress" may be appended, so the command has to end with xapack's own arguments.
  const char* Command;              // a shell command that writes piped.xa; $XAPACK is the tool
  std::vector<std::string> Inputs;  // the regular files that give the same XA file
};

void PrintTo(const TPipeCase& c, std::ostream* os) {
  *os << c.Name;
}

class PipedInput : public testing::TestWithParam<TPipeCase> {};

TEST_P(PipedInput, GivesTheSameFileAsTheFileItself) {
  TempDir dir;
  WriteWav16(dir / "in.wav", StereoSignal(3 * 2041, 7), 2, 44902);
  // Both rounds share one directory, so the command first removes piped.xa and fifo: mkfifo would
  // fail on an existing name, and an old output could hide a run that wrote nothing.
  for (bool compress : {false, true}) {
    SCOPED_TRACE(compress ? "/compress" : "raw");
    std::vector<std::string> args = {"direct.xa"};
    args.insert(args.end(), GetParam().Inputs.begin(), GetParam().Inputs.end());
    if (compress) args.push_back("/compress");
    auto direct = test_support::RunXapackIn(dir, args);
    ASSERT_EQ(direct.ExitStatus, 0);
    test_support::TRunOptions options;
    options.WorkingDirectory = dir.Path();
    const std::string command = "XAPACK=" + (test_support::BinDir() / "xapack").string() +
                                "; rm -f piped.xa fifo; " + GetParam().Command +
                                (compress ? " /compress" : "");
    // bash rather than sh, because the <(...) form of one case belongs to bash.
    auto piped = test_support::Run("/bin/bash", {"-c", command}, options);
    EXPECT_EQ(piped.ExitStatus, 0) << piped.Stdout << piped.Stderr;
    // The messages must be the same as well, so reading from a pipe may not add a line or change
    // the track report.
    EXPECT_EQ(piped.Stdout, direct.Stdout);
    EXPECT_EQ(piped.Stderr, "");
    EXPECT_EQ(ReadFileBytes(dir / "piped.xa"), ReadFileBytes(dir / "direct.xa"));
  }
}

// In the case with two inputs the same samples arrive once from the file and once from the pipe,
// so the direct run names in.wav twice.
INSTANTIATE_TEST_SUITE_P(
    Cases, PipedInput,
    testing::Values(
        TPipeCase{"StandardInputAPipe", "cat in.wav | $XAPACK piped.xa /dev/stdin", {"in.wav"}},
        TPipeCase{"ProcessSubstitution", "$XAPACK piped.xa <(cat in.wav)", {"in.wav"}},
        TPipeCase{"FifoWithAWriter",
                  "mkfifo fifo; cat in.wav > fifo & $XAPACK piped.xa fifo",
                  {"in.wav"}},
        // The writer opens its end only after xapack opened the FIFO: it is waited for, as any
        // reader of a FIFO waits, not taken for an empty stream.
        TPipeCase{"FifoWhoseWriterComesLater",
                  "mkfifo fifo; (sleep 0.5; cat in.wav > fifo) & $XAPACK piped.xa fifo",
                  {"in.wav"}},
        TPipeCase{"SecondInputAPipe",
                  "cat in.wav | $XAPACK piped.xa in.wav /dev/stdin",
                  {"in.wav", "in.wav"}}),
    [](const testing::TestParamInfo<TPipeCase>& info) { return std::string(info.param.Name); });

// An XA file that cannot seek (a FIFO, a pipe the shell names /dev/fd/N) is written in order,
// its gaps as zeros: the bytes a file gets, raw and compressed, one track and two.
struct TPipedOutputCase {
  const char* Name;
  // The arguments go through $ARGS and not at the end of the command, since both commands have to
  // wait for the reader after xapack has finished.
  const char* Command;  // writes got.xa from in.wav (and b.wav) and ARGS; $XAPACK is the tool
};

void PrintTo(const TPipedOutputCase& c, std::ostream* os) {
  *os << c.Name;
}

class PipedOutput : public testing::TestWithParam<TPipedOutputCase> {};

TEST_P(PipedOutput, GetsTheBytesOfTheFile) {
  TempDir dir;
  // 6128 raw frames end at 2048 + 24512 = 26560, so a second raw track has to wait for 26624: the
  // pipe must carry 64 zero bytes that a seeking writer could skip. Compressed, the five extra
  // frames are dropped and the tracks meet without a gap.
  WriteWav16(dir / "in.wav", StereoSignal(3 * 2041 + 5, 8), 2, 44100);
  WriteWav16(dir / "b.wav", StereoSignal(2041 + 700, 9), 2, 44100);
  for (const std::string args :
       {"in.wav", "in.wav /compress", "in.wav b.wav", "in.wav b.wav /compress /parallel"}) {
    SCOPED_TRACE(args);
    std::istringstream words(args);
    // The same words are given directly here and through the shell below, which splits $ARGS at
    // its blanks because it stands unquoted.
    std::vector<std::string> direct_args = {"file.xa"};
    for (std::string word; words >> word;) direct_args.push_back(word);
    auto direct = test_support::RunXapackIn(dir, direct_args);
    ASSERT_EQ(direct.ExitStatus, 0) << direct.Stdout;
    test_support::TRunOptions options;
    options.WorkingDirectory = dir.Path();
    const std::string command = "XAPACK=" + (test_support::BinDir() / "xapack").string() +
                                "; ARGS='" + args + "'; rm -f got.xa fifo; " + GetParam().Command;
    auto piped = test_support::Run("/bin/bash", {"-c", command}, options);
    EXPECT_EQ(piped.ExitStatus, 0) << piped.Stdout << piped.Stderr;
    EXPECT_EQ(piped.Stdout, direct.Stdout);
    EXPECT_EQ(piped.Stderr, "");
    EXPECT_EQ(ReadFileBytes(dir / "got.xa"), ReadFileBytes(dir / "file.xa"));
  }
}

// The reader copies to got.xa in the background, so xapack's status is saved first and the shell
// then waits: without the wait got.xa could be compared before its last bytes arrive. With >(...)
// the process to wait for is the one in $!.
INSTANTIATE_TEST_SUITE_P(
    Cases, PipedOutput,
    testing::Values(TPipedOutputCase{"Fifo",
                                     "mkfifo fifo; cat fifo > got.xa & $XAPACK fifo $ARGS; "
                                     "status=$?; wait; exit $status"},
                    TPipedOutputCase{"ProcessSubstitution",
                                     "$XAPACK >(cat > got.xa) $ARGS; status=$?; wait $!; "
                                     "exit $status"}),
    [](const testing::TestParamInfo<TPipedOutputCase>& info) {
      return std::string(info.param.Name);
    });

// A piped input's bytes are given back as they are decoded into the track, so a piped raw
// conversion needs what the file named directly needs (PCM + 16 MiB), not the input beside the
// PCM: 20 MiB more here if it were held whole. Both runs go through bash, so that they share
// what the shell and the copy of this process between fork and exec take.
TEST(PipedInput, TakesTheMemoryOfTheFileItself) {
#if defined(XAPACK_SANITIZE)
  GTEST_SKIP() << "sanitizer builds keep freed memory in quarantine";
#endif
  TempDir dir;
  // 120 * 44100 frames of 4 bytes are about 20 MiB of samples, large enough to stand out from the
  // ordinary spread of memory use between two runs.
  WriteWav16(dir / "in.wav", StereoSignal(120 * 44100, 11), 2, 44100);
  test_support::TRunOptions options;
  options.WorkingDirectory = dir.Path();
  const std::string xapack = (test_support::BinDir() / "xapack").string();
  // The peak of this run is the base to compare with, so the limit below concerns only what the
  // pipe adds and does not depend on the libraries' own size.
  auto direct = test_support::Run("/bin/bash", {"-c", xapack + " direct.xa in.wav"}, options);
  auto piped = test_support::Run(
      "/bin/bash", {"-c", "cat in.wav | " + xapack + " piped.xa /dev/stdin"}, options);
  ASSERT_EQ(direct.ExitStatus, 0);
  ASSERT_EQ(piped.ExitStatus, 0) << piped.Stdout << piped.Stderr;
  EXPECT_EQ(ReadFileBytes(dir / "piped.xa"), ReadFileBytes(dir / "direct.xa"));
  // The look-back chunk and the one being read, and the pipe's own buffers: 4 MiB when measured.
  EXPECT_LT(piped.MaxRssKiB - direct.MaxRssKiB, 8 * 1024)
      << piped.MaxRssKiB << " KiB against " << direct.MaxRssKiB << " KiB";
}

}  // namespace
