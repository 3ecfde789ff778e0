/*
 * Runs RunConversion end to end against fake audio sources and a fake compressor, then checks the
 * console text, the bytes of the XA file, the files left in the folder and the release of the
 * sources. A test builds its sources, installs them under the names "a" and "b", starts the stdout
 * capture and makes the call. The installed fakes and the release log live outside the fixture, so
 * they are reset around every test. Sources are installed by address and must outlive the
 * conversion.
 */
#include "control/conversion_run.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "fakes.h"
#include "platform/platform.h"
#include "test_support.h"

namespace {

using fakes::FakeSource;
using fakes::Releases;

const std::string kEnd(platform::kLineEnd);

class ConversionRunTest : public testing::Test {
 protected:
  // Resetting on both sides keeps calls logged by one test out of the next, and drops pointers to
  // sources that were locals of a finished test body.
  void SetUp() override { fakes::Reset(); }
  void TearDown() override { fakes::Reset(); }
};

// Track 0 holds 536870911 x 4 = 2147483644 bytes, just under 2^31 - 1 = 2147483647. Data starts at
// byte 2048, so the end of track 0 already lies past that limit and track 1 has no valid offset.
TEST_F(ConversionRunTest, TracksThatCannotBePlacedAreRefusedBeforeLoading) {
  // Each track's size fits, but track 1 would start past 2^31 - 1.
  FakeSource in0("in0", 2, 44100, adr::SF_S16, 536870911);
  FakeSource in1("in1", 2, 44100, adr::SF_S16, 1);
  fakes::InstallFakeAudiere({{"a", &in0}, {"b", &in1}});
  test_support::TempDir dir;
  fakes::StdoutCapture capture;
  RunConversion((dir / "out.xa").string(), "a", "b", false, false);
  EXPECT_EQ(capture.Stop(), "Track #0: 2 channel(s), 44100 Hz, 16 bits per sample" + kEnd +
                                "Track #1: 2 channel(s), 44100 Hz, 16 bits per sample" + kEnd +
                                "Error: The tracks together are too long for an XA file." + kEnd);
  // Zero reads prove the refusal comes from the track lengths alone, before any sample is loaded.
  EXPECT_EQ(in0.ReadCalls, 0);
  EXPECT_EQ(Releases(), std::vector<std::string>({"unref in1", "unref in0"}));
  EXPECT_FALSE(std::filesystem::exists(dir / "out.xa"));
}

TEST_F(ConversionRunTest, AnUncreatableFileReleasesTrack1ThenTrack0) {
  FakeSource in0("in0", 2, 44100, adr::SF_S16, 3);
  FakeSource in1("in1", 2, 44100, adr::SF_S16, 3);
  fakes::InstallFakeAudiere({{"a", &in0}, {"b", &in1}});
  test_support::TempDir dir;
  // The folder "missing" is never created, so opening a file inside it fails.
  std::string path = (dir / "missing" / "out.xa").string();
  fakes::StdoutCapture capture;
  RunConversion(path, "a", "b", false, false);
  // Found before the tracks are loaded.
  EXPECT_EQ(capture.Stop(), "Track #0: 2 channel(s), 44100 Hz, 16 bits per sample" + kEnd +
                                "Track #1: 2 channel(s), 44100 Hz, 16 bits per sample" + kEnd +
                                "Error: Cannot write to \"" + path + "\"." + kEnd);
  EXPECT_EQ(in0.ReadCalls, 0);
  EXPECT_EQ(in1.ReadCalls, 0);
  EXPECT_EQ(Releases(), std::vector<std::string>({"unref in1", "unref in0"}));
  EXPECT_EQ(in0.UnrefCalls, 1);
  EXPECT_EQ(in1.UnrefCalls, 1);
}

TEST_F(ConversionRunTest, ACompressedRunWritesAfterCompressingAndReleasesOnce) {
  std::vector<std::uint8_t> samples(800, 0x11);
  // 200 stereo 16-bit frames take 200 x 4 = 800 bytes, the size of the sample vector. The rate of
  // 250 is no multiple of 100, which forces the adjustment to 200: (200 - 250) / 250 = -20 %.
  FakeSource in0("in0", 2, 250, adr::SF_S16, 200, samples);
  fakes::InstallFakeAudiere({{"a", &in0}});
  fakes::InstallFakeCompressor({});
  test_support::TempDir dir;
  std::string path = (dir / "out.xa").string();
  fakes::StdoutCapture capture;
  RunConversion(path, "a", "", true, true);
  EXPECT_EQ(capture.Stop(), "Track #0: 2 channel(s), 250 Hz, 16 bits per sample" + kEnd +
                                "Track #0: Loading samples" + kEnd +
                                "Warning: Adjusting sample rate to 200 Hz (-20.00 % distortion)." +
                                kEnd + "         Use a multiple of 100 Hz to avoid this." + kEnd +
                                "Track #0: Compressing" + kEnd + "Track #0: Writing" + kEnd);
  EXPECT_EQ(in0.RefCalls, 1);
  EXPECT_EQ(in0.UnrefCalls, 1);
  std::vector<std::uint8_t> file = test_support::ReadFileBytes(path);
  // Stops the test on a wrong size, because the checks below index straight into the vector. The
  // header region takes 2048 bytes and the four blocks 8192.
  ASSERT_EQ(file.size(), 2048u + 4 * 2048u);  // 400 sample values: 4 fake blocks
  EXPECT_EQ(std::vector<std::uint8_t>(file.begin(), file.begin() + 4),
            std::vector<std::uint8_t>({'X', 'A', '3', '0'}));
  EXPECT_EQ(file[8], 200);    // the fitted rate
  EXPECT_EQ(file[12], 1);     // compressed
  // Header fields are little-endian, so 0x40 is the second byte of the field at 32 and the low
  // byte is zero. The check on byte 37 works the same way: 2048 = 0x0800.
  EXPECT_EQ(file[33], 0x40);  // DataRate 2 x 8192 = 0x4000
  EXPECT_EQ(file[37], 0x08);  // BlockSize 2048
  // The first data byte follows the 2048-byte header region.
  EXPECT_EQ(file[2048], 0x11);
  // Only the XA file is left in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()),
                          std::filesystem::directory_iterator()),
            1);
}

// A compressing stage that fails after the new file was made: no file is left, and an older XA
// file of that name stays as it was.
struct StageFailureCase {
  const char* Name;
  std::int32_t Frames;
  fakes::TFakeCompressor Compressor;
  // The last line printed, without its line end; the test appends kEnd and ignores the output
  // before it.
  const char* Line;
};

// Found by GoogleTest through the namespace of the type; without it a failure would print the raw
// bytes of the struct.
void PrintTo(const StageFailureCase& c, std::ostream* os) {
  *os << c.Name;
}

class StageFailureTest : public ConversionRunTest,
                         public testing::WithParamInterface<StageFailureCase> {};

TEST_P(StageFailureTest, LeavesNoFileAndTheOldOneAsItWas) {
  const StageFailureCase& c = GetParam();
  // 300 Hz is a multiple of 100, so no rate adjustment takes part in these cases.
  FakeSource in0("in0", 2, 300, adr::SF_S16, c.Frames,
                 std::vector<std::uint8_t>(static_cast<std::size_t>(c.Frames) * 4, 0x11));
  fakes::InstallFakeAudiere({{"a", &in0}});
  fakes::InstallFakeCompressor(c.Compressor);
  test_support::TempDir dir;
  const std::string old = "XA30 from an earlier run";
  test_support::WriteFileText(dir / "out.xa", old);
  fakes::StdoutCapture capture;
  RunConversion((dir / "out.xa").string(), "a", "", true, false);
  EXPECT_TRUE(capture.Stop().ends_with(std::string(c.Line) + kEnd));
  std::vector<std::uint8_t> file = test_support::ReadFileBytes(dir / "out.xa");
  EXPECT_EQ(std::string(file.begin(), file.end()), old);
  // One entry means that the old file is alone in the folder: a failed run leaves no partial file
  // under another name either.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()),
                          std::filesystem::directory_iterator()),
            1);
  EXPECT_EQ(in0.UnrefCalls, 1);
}

fakes::TFakeCompressor LoadFails() {
  fakes::TFakeCompressor compressor;
  // The code lies above the int32 maximum, so the cast makes it negative.
  compressor.LoadResult = static_cast<std::int32_t>(0x80010002u);
  return compressor;
}

fakes::TFakeCompressor CannotBeCreated() {
  fakes::TFakeCompressor compressor;
  compressor.HandleResult = -5;
  return compressor;
}

// The first two cases have 100 frames, above the minimum of 50, so only the compressor can stop
// them. The third keeps the default compressor and fails on length alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, StageFailureTest,
    testing::Values(
        StageFailureCase{"LoadFails", 100, LoadFails(),
                         "Error: Loading IMA compressor failed. Reason: Handler_OutOfMemory."},
        StageFailureCase{"CannotBeCreated", 100, CannotBeCreated(),
                         "Error: Loading IMA compressor failed. Reason: unknown error code."},
        StageFailureCase{"TooShort",
                         20,
                         {},
                         "Error: Track #0 is too short to compress: 20 frames, at least 50 are "
                         "needed."}),
    [](const testing::TestParamInfo<StageFailureCase>& info) { return info.param.Name; });

// Every layout of empty tracks, one or two, raw or compressed, through fakes.
struct EmptyTrackCase {
  std::int32_t Frames0;
  bool HasTrack1;
  std::int32_t Frames1;
  // Stays 0 when there is no track 1; an empty track 1 still gets an offset.
  std::uint32_t Track1Offset;
  // With no sample data at all the file is just the 40 header bytes, without padding up to 2048.
  std::size_t FileSize;
};

// Also serves as the test name, so it must be unique per case and hold only letters and digits, as
// in "Frames513And0".
std::string CaseName(const EmptyTrackCase& c) {
  return "Frames" + std::to_string(c.Frames0) +
         (c.HasTrack1 ? "And" + std::to_string(c.Frames1) : std::string("Alone"));
}

void PrintTo(const EmptyTrackCase& c, std::ostream* os) {
  *os << CaseName(c);
}

class EmptyTrackTest : public ConversionRunTest,
                       public testing::WithParamInterface<EmptyTrackCase> {};

TEST_P(EmptyTrackTest, AddsNoBytesAndTheFileEndsWithTheLastRegion) {
  const EmptyTrackCase& c = GetParam();
  // The two tracks have different fill bytes, so the byte found at the offset of track 1 tells
  // which track was written there.
  FakeSource in0("in0", 2, 44100, adr::SF_S16, c.Frames0,
                 std::vector<std::uint8_t>(static_cast<std::size_t>(c.Frames0) * 4, 0x21));
  FakeSource in1("in1", 2, 44100, adr::SF_S16, c.Frames1,
                 std::vector<std::uint8_t>(static_cast<std::size_t>(c.Frames1) * 4, 0x43));
  fakes::InstallFakeAudiere({{"a", &in0}, {"b", &in1}});
  test_support::TempDir dir;
  std::string path = (dir / "out.xa").string();
  fakes::StdoutCapture capture;
  RunConversion(path, "a", c.HasTrack1 ? "b" : "", false, false);
  // The text is dropped here; stopping before the checks keeps their failure messages out of the
  // capture.
  capture.Stop();
  std::vector<std::uint8_t> file = test_support::ReadFileBytes(path);
  ASSERT_EQ(file.size(), c.FileSize);
  // Reads a 32-bit little-endian header value. The highest read ends at byte 31, inside even the
  // 40-byte file.
  auto field = [&file](std::size_t offset) {
    return static_cast<std::uint32_t>(file[offset] | file[offset + 1] << 8 |
                                      file[offset + 2] << 16 | file[offset + 3] << 24);
  };
  EXPECT_EQ(field(16), 2048u);
  EXPECT_EQ(field(20), c.Track1Offset);
  EXPECT_EQ(field(24), static_cast<std::uint32_t>(c.Frames0) * 4);
  EXPECT_EQ(field(28), static_cast<std::uint32_t>(c.Frames1) * 4);
  // An empty track 1 has no byte to look at, and its offset can lie past the end of the file.
  if (c.Frames1 > 0) {
    EXPECT_EQ(file[c.Track1Offset], 0x43);
  }
}

// In the third case track 0 takes 513 x 4 = 2052 bytes and ends at 4100. The offset of track 1
// rounds up to 6144, the next multiple of 2048, yet the file stops at 4100 because no data
// follows.
INSTANTIATE_TEST_SUITE_P(Cases, EmptyTrackTest,
                         testing::Values(EmptyTrackCase{0, false, 0, 0, 40},
                                         EmptyTrackCase{0, true, 300, 2048, 2048 + 1200},
                                         EmptyTrackCase{513, true, 0, 6144, 2048 + 2052},
                                         EmptyTrackCase{0, true, 0, 2048, 40}),
                         [](const testing::TestParamInfo<EmptyTrackCase>& info) {
                           return CaseName(info.param);
                         });

}  // namespace
