/*
 * Runs the track input code against fake sources that log each open, reference, release and read,
 * so no real audio file or decoder is needed. The tests follow the order a caller uses: open one
 * or two inputs, check their formats, load their samples into buffers, then release the tracks. At
 * each stage they compare the printed text exactly and check who still holds a source, because a
 * failed step must give back what earlier steps took. The last tests cover the buffer's resizing,
 * damaged input and the list of held references.
 */
#include "input/tracks.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/audiere_binding.h"
#include "fakes.h"
#include "platform/platform.h"
#include "test_support.h"

namespace {

using fakes::Events;
using fakes::FakeSource;
using fakes::Releases;

// Adds the platform's own line ending to the expected text, so the exact comparisons with captured
// output hold on each platform.
std::string Lines(const std::vector<std::string>& lines) {
  return test_support::Lines(lines, platform::kLineEnd);
}

class TracksTest : public testing::Test {
 protected:
  // The event log lives outside the fixture. The tests compare it whole, so entries left by an
  // earlier test would make them fail.
  void SetUp() override { fakes::Reset(); }
  void TearDown() override { fakes::Reset(); }
};

TEST_F(TracksTest, OneInputOpensOneTrack) {
  FakeSource in0("in0", 2, 44100, adr::SF_S16, 10);
  fakes::InstallFakeAudiere({{"a.wav", &in0}});
  Track track0;
  Track track1;
  fakes::StdoutCapture capture;
  EXPECT_TRUE(OpenTracks("a.wav", "", track0, track1));
  EXPECT_EQ(capture.Stop(), "");
  EXPECT_EQ(track0.Source.Get(), &in0);
  EXPECT_FALSE(track1.Source);
  // The log is compared in full, which also shows that an empty second name causes no attempt to
  // open anything.
  EXPECT_EQ(Events(), std::vector<std::string>({"open a.wav 0", "ref in0"}));
  track0.Source.Release();
  EXPECT_EQ(in0.References, 0);
}

// Here b.wav is installed and could be opened, so its absence from the log shows that a failure on
// input 0 ends the work before input 1 is tried.
TEST_F(TracksTest, UnreadableInput0LeavesInput1Unopened) {
  FakeSource in1("in1", 2, 44100, adr::SF_S16, 10);
  fakes::InstallFakeAudiere({{"b.wav", &in1}});
  Track track0;
  Track track1;
  fakes::StdoutCapture capture;
  EXPECT_FALSE(OpenTracks("missing.wav", "b.wav", track0, track1));
  EXPECT_EQ(capture.Stop(), Lines({"Error: Could not read \"missing.wav\"."}));
  EXPECT_EQ(Events(), std::vector<std::string>({"open missing.wav 0"}));
  EXPECT_FALSE(track0.Source);
}

TEST_F(TracksTest, UnreadableInput1ReleasesTrack0) {
  FakeSource in0("in0", 2, 44100, adr::SF_S16, 10);
  fakes::InstallFakeAudiere({{"a.wav", &in0}});
  Track track0;
  Track track1;
  fakes::StdoutCapture capture;
  EXPECT_FALSE(OpenTracks("a.wav", "bad.wav", track0, track1));
  EXPECT_EQ(capture.Stop(), Lines({"Error: Could not read \"bad.wav\"."}));
  EXPECT_FALSE(track0.Source);
  EXPECT_FALSE(track1.Source);
  // One reference taken and one given back: track 0 was really opened first, then released before
  // OpenTracks returned false.
  EXPECT_EQ(in0.RefCalls, 1);
  EXPECT_EQ(in0.UnrefCalls, 1);
}

// Filled by position in the case table, so the field order matters. Length counts frames, not
// bytes: a 16-bit stereo frame is 4 bytes.
struct SourceSpec {
  std::int32_t Channels;
  std::int32_t Rate;
  std::int32_t Format;
  std::int32_t Length;
};

// Name becomes part of the generated test's name, so it must be unique and use only characters
// GoogleTest accepts there. Without HasTrack1, the second source is still built from Track1 but
// not opened, so {} is enough. Lines holds the whole expected output, without line endings.
struct CheckCase {
  const char* Name;
  SourceSpec Track0;
  bool HasTrack1;
  SourceSpec Track1;
  std::vector<std::string> Lines;
  bool Passes;
};

// GoogleTest finds this overload through the argument's namespace and prints the case name on a
// failure instead of the raw bytes of the struct.
void PrintTo(const CheckCase& c, std::ostream* os) {
  *os << c.Name;
}

// TracksTest already derives from testing::Test, so only the parameter interface is added.
// TestWithParam would bring in a second testing::Test base.
class CheckTrackFormatsTest : public TracksTest, public testing::WithParamInterface<CheckCase> {};

TEST_P(CheckTrackFormatsTest, ReportsThenAppliesTheRules) {
  const CheckCase& c = GetParam();
  // The sources are declared before the tracks. Locals are destroyed in reverse order, so the
  // sources outlive the tracks that point to them.
  FakeSource in0("in0", c.Track0.Channels, c.Track0.Rate, c.Track0.Format, c.Track0.Length);
  FakeSource in1("in1", c.Track1.Channels, c.Track1.Rate, c.Track1.Format, c.Track1.Length);
  fakes::InstallFakeAudiere({{"a", &in0}, {"b", &in1}});
  Track track0;
  Track track1;
  ASSERT_TRUE(OpenTracks("a", c.HasTrack1 ? "b" : "", track0, track1));
  // Starts after opening, so the captured text is that of the format check alone.
  fakes::StdoutCapture capture;
  EXPECT_EQ(CheckTrackFormats(track0, track1), c.Passes);
  EXPECT_EQ(capture.Stop(), Lines(c.Lines));
  if (c.Passes) {
    EXPECT_EQ(track0.Channels, c.Track0.Channels);
    EXPECT_EQ(track0.SampleRate, c.Track0.Rate);
    EXPECT_EQ(track0.SampleFormat, c.Track0.Format);
    EXPECT_EQ(track0.FrameCount, c.Track0.Length);
    // A passed check keeps the references, and the caller still has to call ReleaseTracks. A
    // failed check has already released them, hence the two branches.
    EXPECT_TRUE(Releases().empty());
    ReleaseTracks(track0, track1);
  } else {
    // Released here, exactly once, track 1 before track 0.
    EXPECT_FALSE(track0.Source);
    EXPECT_FALSE(track1.Source);
    if (c.HasTrack1) {
      EXPECT_EQ(Releases(), std::vector<std::string>({"unref in1", "unref in0"}));
    } else {
      EXPECT_EQ(Releases(), std::vector<std::string>({"unref in0"}));
    }
  }
  // Holds on both paths. The call counts matter as well as the balance: a second release of the
  // same source would show up here.
  EXPECT_EQ(in0.References, 0);
  EXPECT_EQ(in1.References, 0);
  EXPECT_EQ(in0.UnrefCalls, 1);
  EXPECT_EQ(in1.UnrefCalls, c.HasTrack1 ? 1 : 0);
}

const SourceSpec kStereo16{2, 44100, adr::SF_S16, 1000};
// A wrong channel count and a wrong sample size give this same line, so the mono, 8-bit and 32-bit
// float cases share it.
const char* kFormatError = "Error: All tracks are required to have 16-bit samples and 2 channels.";

// In the failing cases the error follows the format lines of all opened tracks, even when track 0
// is the bad one. Sample rates must match exactly; a difference of 1 Hz is refused. The length
// limit comes from bytes: at 4 bytes a frame, 536870911 frames make 2147483644 bytes, which still
// fits a signed 32-bit count, while one more frame makes 2147483648, which does not. No samples
// are loaded here, so such lengths cost no memory.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckTrackFormatsTest,
    testing::Values(
        CheckCase{"OneValidTrack",
                  kStereo16,
                  false,
                  {},
                  {"Track #0: 2 channel(s), 44100 Hz, 16 bits per sample"},
                  true},
        CheckCase{"TwoValidTracks",
                  kStereo16,
                  true,
                  {2, 44100, adr::SF_S16, 5},
                  {"Track #0: 2 channel(s), 44100 Hz, 16 bits per sample",
                   "Track #1: 2 channel(s), 44100 Hz, 16 bits per sample"},
                  true},
        CheckCase{"MonoTrack1",
                  kStereo16,
                  true,
                  {1, 44100, adr::SF_S16, 5},
                  {"Track #0: 2 channel(s), 44100 Hz, 16 bits per sample",
                   "Track #1: 1 channel(s), 44100 Hz, 16 bits per sample", kFormatError},
                  false},
        CheckCase{"EightBitTrack0IsReportedWithTrack1First",
                  {2, 22050, adr::SF_U8, 5},
                  true,
                  {2, 22050, adr::SF_S16, 5},
                  {"Track #0: 2 channel(s), 22050 Hz, 8 bits per sample",
                   "Track #1: 2 channel(s), 22050 Hz, 16 bits per sample", kFormatError},
                  false},
        CheckCase{"MonoTrack0Alone",
                  {1, 8000, adr::SF_S16, 5},
                  false,
                  {},
                  {"Track #0: 1 channel(s), 8000 Hz, 16 bits per sample", kFormatError},
                  false},
        CheckCase{"FloatTrack0",
                  {2, 48000, adr::SF_F32, 5},
                  false,
                  {},
                  {"Track #0: 2 channel(s), 48000 Hz, 32 bits per sample", kFormatError},
                  false},
        CheckCase{"RatesDifferByOne",
                  kStereo16,
                  true,
                  {2, 44101, adr::SF_S16, 5},
                  {"Track #0: 2 channel(s), 44100 Hz, 16 bits per sample",
                   "Track #1: 2 channel(s), 44101 Hz, 16 bits per sample",
                   "Error: All tracks are required to have the same sample rate."},
                  false},
        CheckCase{"LongestStorableTrack",
                  {2, 44100, adr::SF_S16, 536870911},
                  false,
                  {},
                  {"Track #0: 2 channel(s), 44100 Hz, 16 bits per sample"},
                  true},
        CheckCase{"Track0TooLong",
                  {2, 44100, adr::SF_S16, 536870912},
                  true,
                  {2, 44100, adr::SF_S16, 5},
                  {"Track #0: 2 channel(s), 44100 Hz, 16 bits per sample",
                   "Track #1: 2 channel(s), 44100 Hz, 16 bits per sample",
                   "Error: Track #0 is too long for an XA file."},
                  false},
        CheckCase{"Track1NegativeLength",
                  kStereo16,
                  true,
                  {2, 44100, adr::SF_S16, -1},
                  {"Track #0: 2 channel(s), 44100 Hz, 16 bits per sample",
                   "Track #1: 2 channel(s), 44100 Hz, 16 bits per sample",
                   "Error: Track #1 reports a negative length."},
                  false}),
    [](const testing::TestParamInfo<CheckCase>& info) { return info.param.Name; });

// Gives consecutive values, wrapping after 255: Bytes(3, 254) is 254, 255, 0. Different starting
// values let a test notice samples that landed in the wrong buffer or at the wrong offset.
std::vector<std::uint8_t> Bytes(std::size_t count, std::uint8_t first) {
  std::vector<std::uint8_t> bytes(count);
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(first + i);
  return bytes;
}

TEST_F(TracksTest, LoadReadsEachTrackOnceAndZeroFillsAShortRead) {
  // Track 0 delivers 3 of its 5 frames; track 1 delivers all 2.
  FakeSource in0("in0", 2, 44100, adr::SF_S16, 5, Bytes(12, 1));
  FakeSource in1("in1", 2, 44100, adr::SF_S16, 2, Bytes(8, 100));
  fakes::InstallFakeAudiere({{"a", &in0}, {"b", &in1}});
  Track track0;
  Track track1;
  ASSERT_TRUE(OpenTracks("a", "b", track0, track1));
  fakes::StdoutCapture capture;
  ASSERT_TRUE(CheckTrackFormats(track0, track1));
  TBuffer buffer0;
  TBuffer buffer1;
  LoadTrackSamples(track0, track1, buffer0, buffer1);
  std::string end(platform::kLineEnd);
  // The capture also holds the format lines printed by CheckTrackFormats, so only the end of the
  // text is compared.
  EXPECT_TRUE(capture.Stop().ends_with("Track #0: Loading samples" + end +
                                       "Track #1: Loading samples" + end));
  std::vector<std::uint8_t> expected0 = Bytes(12, 1);
  // Five frames of 4 bytes need 20 bytes and the source delivers 12, so the last 8 must be zero.
  // The buffer keeps the full length the source reported.
  expected0.resize(20, 0);
  EXPECT_EQ(std::vector<std::uint8_t>(buffer0.Data(), buffer0.Data() + buffer0.Length()),
            expected0);
  EXPECT_EQ(std::vector<std::uint8_t>(buffer1.Data(), buffer1.Data() + buffer1.Length()),
            Bytes(8, 100));
  // One read asks for the whole track, and a short result is not followed by another read for the
  // rest.
  EXPECT_EQ(in0.ReadCalls, 1);
  EXPECT_EQ(in0.LastReadCount, 5);
  EXPECT_EQ(in1.ReadCalls, 1);
  EXPECT_EQ(in1.LastReadCount, 2);
  ReleaseTracks(track0, track1);
}

TEST_F(TracksTest, LoadLeavesBuffer1EmptyWithoutTrack1AndAnEmptyTrackEmpty) {
  FakeSource in0("in0", 2, 44100, adr::SF_S16, 0);
  fakes::InstallFakeAudiere({{"a", &in0}});
  Track track0;
  Track track1;
  ASSERT_TRUE(OpenTracks("a", "", track0, track1));
  fakes::StdoutCapture capture;
  ASSERT_TRUE(CheckTrackFormats(track0, track1));
  TBuffer buffer0;
  TBuffer buffer1;
  LoadTrackSamples(track0, track1, buffer0, buffer1);
  EXPECT_EQ(capture.Stop(), Lines({"Track #0: 2 channel(s), 44100 Hz, 16 bits per sample",
                                   "Track #0: Loading samples"}));
  EXPECT_TRUE(buffer0.Empty());
  // A track of zero frames leaves the buffer without storage, so code using Data() must expect
  // null when the length is 0.
  EXPECT_EQ(buffer0.Data(), nullptr);
  EXPECT_TRUE(buffer1.Empty());
  // The source is still asked once, even though there are no frames to fetch.
  EXPECT_EQ(in0.ReadCalls, 1);
  ReleaseTracks(track0, track1);
}

TEST(TBuffer, LengtheningAddsZerosAndShorteningKeepsTheLead) {
  TBuffer buffer;
  buffer.SetLength(4);
  for (int i = 0; i < 4; ++i) buffer.Data()[i] = static_cast<std::uint8_t>(i + 1);
  // Shortening to 2 drops the values 3 and 4. Growing to 5 must then give zeros in their place,
  // not the old bytes.
  buffer.SetLength(2);
  buffer.SetLength(5);
  EXPECT_EQ(std::vector<std::uint8_t>(buffer.Data(), buffer.Data() + 5),
            std::vector<std::uint8_t>({1, 2, 0, 0, 0}));
  buffer.Clear();
  EXPECT_EQ(buffer.Data(), nullptr);
  EXPECT_EQ(buffer.Length(), 0u);
}

// The decoding library's damage report, for the test's sources: in1 had 4 of its 10 frames
// filled from frame 6 on; any other source is one the library keeps no report for.
adr::SampleSource* DamagedSource = nullptr;
// The signature and calling convention must match the library entry it replaces. That entry passes
// no context of the test's own, so the damaged source is named through a global. For other sources
// it returns 0 and leaves both outputs untouched.
std::int32_t ADR_CALL ReportDamage(adr::SampleSource* source, std::int32_t* filled,
                                   std::int32_t* first) {
  if (source != DamagedSource) return 0;
  *filled = 4;
  *first = 6;
  return 1;
}

// Track 1 damaged: refused after both are read, or converted with a warning under /damaged; a
// source the library has no report for passes.
TEST_F(TracksTest, ADamagedTrack1IsRefusedUnlessDamageIsAllowed) {
  for (const bool allowed : {false, true}) {
    // Adds the value of allowed to failure messages, which otherwise would not tell the two passes
    // apart.
    SCOPED_TRACE(allowed);
    FakeSource in0("in0", 2, 44100, adr::SF_S16, 10, Bytes(40, 1));
    FakeSource in1("in1", 2, 44100, adr::SF_S16, 10, Bytes(40, 2));
    fakes::InstallFakeAudiere({{"a.wav", &in0}, {"b.wav", &in1}});
    Audiere.AdrGetSourceDamage = ReportDamage;
    DamagedSource = &in1;
    Track track0;
    Track track1;
    ASSERT_TRUE(OpenTracks("a.wav", "b.wav", track0, track1));
    {
      // The inner block ends this capture before the next one starts and keeps the format lines
      // out of the text compared below.
      fakes::StdoutCapture formats;
      ASSERT_TRUE(CheckTrackFormats(track0, track1));
    }
    TBuffer buffer0;
    TBuffer buffer1;
    fakes::StdoutCapture capture;
    const bool loaded =
        LoadTrackSamples(track0, track1, buffer0, buffer1, {"a.wav", "b.wav"}, allowed);
    const std::string report =
        "\"b.wav\" is damaged: 4 of 10 frames could not be decoded, the first at frame 6.";
    // The damage line comes after both loading lines, so even a refused track 1 is read first.
    // Only the leading word differs between the two passes.
    EXPECT_EQ(capture.Stop(), Lines({"Track #0: Loading samples", "Track #1: Loading samples",
                                     (allowed ? "Warning: " : "Error: ") + report}));
    EXPECT_EQ(loaded, allowed);
    EXPECT_EQ(static_cast<bool>(track1.Source), allowed);
    // Ten frames of 4 bytes make 40 when damage is allowed. A refusal leaves no samples behind in
    // buffer 1.
    EXPECT_EQ(buffer1.Length(), allowed ? 40u : 0u);
    // On the refused pass track 1 has already lost its source, so this call also covers releasing
    // a track that holds nothing.
    ReleaseTracks(track0, track1);
    // in1 ends with this pass of the loop, so the global must not go on pointing to it.
    DamagedSource = nullptr;
  }
}

// The references a thread holds stay linked whatever order they are given back in: after one
// taken earlier is released (the first, then one in the middle), ReleaseAll gives back exactly
// the rest, the last one taken first.
TEST_F(TracksTest, ReleaseAllGivesBackWhatIsLeftAfterReleasesOutOfOrder) {
  FakeSource a("a", 2, 44100, adr::SF_S16, 1);
  FakeSource b("b", 2, 44100, adr::SF_S16, 1);
  FakeSource c("c", 2, 44100, adr::SF_S16, 1);
  FakeSource d("d", 2, 44100, adr::SF_S16, 1);
  TSourceRef ref_a;
  TSourceRef ref_b;
  TSourceRef ref_c;
  TSourceRef ref_d;
  ref_a.Hold(&a);
  ref_b.Hold(&b);
  ref_c.Hold(&c);
  ref_d.Hold(&d);
  // With a, b, c, d held in that order, this unlinks the oldest entry, and the next line unlinks c
  // from between b and d. ReleaseAll must then still reach both d and b.
  ref_a.Release();
  ref_c.Release();
  TSourceRef::ReleaseAll();
  EXPECT_EQ(Releases(), std::vector<std::string>({"unref a", "unref c", "unref d", "unref b"}));
  // ReleaseAll also empties the reference objects themselves, so b and d are not given back a
  // second time through them.
  EXPECT_FALSE(ref_b || ref_d);
  for (const FakeSource* source : {&a, &b, &c, &d}) EXPECT_EQ(source->References, 0);
}

}  // namespace
