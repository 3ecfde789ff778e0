// The header reader and the checks, on files built byte by byte.
#include "xa/xa_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "xa_files.h"

namespace {

using xa_files::Build;
using xa_files::TFields;

// Read is kept apart from Problems because a failed read says nothing about the file's contents.
struct TResult {
  bool Read = true;
  TXALayout Layout;
  std::vector<std::string> Problems;
};

// Copies without a length check, so the file must hold a whole header. Build never returns less
// than 40 bytes, and the shortest cut in the damaged table is 40.
XAHeader HeaderOf(const std::vector<std::uint8_t>& file) {
  std::array<std::uint8_t, kXAHeaderBytes> bytes{};
  std::copy(file.begin(), file.begin() + kXAHeaderBytes, bytes.begin());
  return ParseXAHeader(bytes);
}

// Both stages of the checks, reading from the bytes in memory; a read past their end fails.
TResult Check(const std::vector<std::uint8_t>& file) {
  TResult result;
  result.Problems =
      CheckXAHeader(HeaderOf(file), static_cast<std::int64_t>(file.size()), result.Layout);
  const TXAReadAt read_at = [&file](std::int64_t offset, std::uint8_t* data, std::size_t size) {
    // The sign is tested first because the cast would turn a negative offset into a huge one, and
    // adding size could wrap it round: -4 plus 8 would come out as 4 and pass.
    if (offset < 0 || static_cast<std::size_t>(offset) + size > file.size()) return false;
    std::memcpy(data, file.data() + offset, size);
    return true;
  };
  // Runs even when the header stage found faults. The damaged cases therefore also require that
  // this stage adds no second line and asks for no bytes outside the file.
  result.Read = CheckXAContent(result.Layout, read_at, result.Problems);
  return result;
}

// The largest and smallest 32-bit values and a negative FixedValue show that sign and all four
// bytes survive the round trip.
TEST(XAReader, ParsesWhatTheWriterSerializes) {
  XAHeader header;
  header.Magic = kXAMagicParallel;
  header.FixedValue = -1;
  header.SampleRate = 44902;
  header.Compressed = 1;
  header.Track0Offset = 2048;
  header.Track1Offset = std::numeric_limits<std::int32_t>::max();
  header.Track0Size = std::numeric_limits<std::int32_t>::min();
  header.Track1Size = 7;
  header.DataRate = 90112;
  header.BlockSize = 2048;
  const XAHeader parsed = ParseXAHeader(SerializeXAHeader(header));
  // Compares the whole struct at once, so any padding in XAHeader would be compared as well.
  EXPECT_EQ(std::memcmp(&parsed, &header, sizeof header), 0);
}

// The second argument is the decimal separator, "." and then ",". Seconds are frames over rate to
// two places: 1000 / 44100 and 777 / 44100 both give 0.02, and 4082 / 44902 gives 0.09. The lines
// do not follow the header's order: BlockSize comes before the tracks and DataRate last.
TEST(XAReader, DescribesEveryFieldInWordsAndNumbers) {
  EXPECT_EQ(
      DescribeXAHeader(HeaderOf(xa_files::SoundRawPair()), "."),
      (std::vector<std::string>{
          "Magic: 0x92783465 (default variant)", "FixedValue: 2", "SampleRate: 44100 Hz",
          "Compressed: 0 (raw 16-bit stereo PCM)", "BlockSize: 0",
          "Track #0: offset 2048, 4000 bytes, 1000 frames, 0.02 seconds",
          "Track #1: offset 6144, 3108 bytes, 777 frames, 0.02 seconds", "DataRate: 352800"}));
  std::vector<std::uint8_t> parallel = xa_files::SoundCompressedPair();
  xa_files::PutField(parallel, 0, kXAMagicParallel);
  // Fields 5 and 7 are Track1Offset and Track1Size. Both are cleared, since an offset of 0 with a
  // size left over is described by its numbers and not as "none".
  xa_files::PutField(parallel, 5, 0);
  xa_files::PutField(parallel, 7, 0);
  EXPECT_EQ(
      DescribeXAHeader(HeaderOf(parallel), ","),
      (std::vector<std::string>{"Magic: 0x30334158 (\"XA30\", parallel variant)", "FixedValue: 2",
                                "SampleRate: 44902 Hz", "Compressed: 1 (IMA ADPCM)",
                                "BlockSize: 2048 (2041 frames per block)",
                                "Track #0: offset 2048, 4096 bytes, 4082 frames, 0,09 seconds",
                                "Track #1: none", "DataRate: 90112"}));
}

// The track lines stop after the byte count here: with Compressed 5 there is no frame size to
// divide by, and with a rate of 0 no duration.
TEST(XAReader, DescribesWhatItCannotNameAsNumbers) {
  TFields fields;
  fields.Magic = 0xDEADBEEF;
  fields.SampleRate = 0;
  fields.Compressed = 5;
  fields.Track0Size = -8;
  fields.Track1Offset = 0;
  fields.Track1Size = 12;
  auto lines = DescribeXAHeader(HeaderOf(Build(fields, {})), ".");
  EXPECT_EQ(lines[0], "Magic: 0xDEADBEEF (unknown)");
  EXPECT_EQ(lines[3], "Compressed: 5 (unknown)");
  EXPECT_EQ(lines[5], "Track #0: offset 2048, -8 bytes");
  EXPECT_EQ(lines[6], "Track #1: offset 0, 12 bytes");
}

// Partial units are dropped: 4001 bytes hold 1000 frames of 4, and 100 bytes after three blocks
// add nothing to 3 * 2041. An unknown Compressed gives -1 whatever the size.
TEST(XAReader, FramesOfATrack) {
  XAHeader header;
  header.Compressed = 0;
  EXPECT_EQ(XATrackFrames(header, 4001), 1000);
  EXPECT_EQ(XATrackFrames(header, -4), -1);
  header.Compressed = 1;
  EXPECT_EQ(XATrackFrames(header, 3 * 2048 + 100), 3 * 2041);
  header.Compressed = 2;
  EXPECT_EQ(XATrackFrames(header, 4096), -1);
}

struct TSoundCase {
  const char* Name;
  std::vector<std::uint8_t> Bytes;
  std::int64_t TrailingBytes;
};

std::vector<TSoundCase> SoundCases() {
  std::vector<TSoundCase> cases;
  cases.push_back({"raw_pair", xa_files::SoundRawPair(), 0});
  cases.push_back({"compressed_pair", xa_files::SoundCompressedPair(), 0});
  // The cases below share this one object and change it step by step, so each depends on the
  // values left by those before it; moving a case means setting its fields again.
  TFields fields;
  // A single empty track: the file is the header alone, the header still says 2048.
  cases.push_back({"empty_track0", Build(fields, {}), 0});
  fields.Track0Size = 4000;
  fields.Track1Offset = 6144;
  // An empty last track adds no bytes: its offset lies past the file's end.
  cases.push_back({"empty_track1", Build(fields, xa_files::RawTrack(1000, 7)), 0});
  fields.Track0Size = 0;
  // Both tracks start at 2048. That is no overlap, because an empty track #0 also ends at 2048.
  fields.Track1Offset = 2048;
  fields.Track1Size = 400;
  cases.push_back({"empty_track0_then_track1", Build(fields, {}, xa_files::RawTrack(100, 8)), 0});
  // Another writer's track 1 at a later boundary, with zeros up to it, reads the same.
  fields.Track0Size = 4000;
  // Track #0 ends at 6048, so 6144 would have been the nearest boundary; this leaves 2144 zero
  // bytes between the tracks.
  fields.Track1Offset = 8192;
  fields.Track1Size = 3108;
  cases.push_back({"later_boundary",
                   Build(fields, xa_files::RawTrack(1000, 9), xa_files::RawTrack(777, 10)), 0});
  std::vector<std::uint8_t> padded = xa_files::SoundRawPair();
  // Bytes after the last track are counted in TrailingBytes but are not a problem.
  padded.resize(padded.size() + 100, 0);
  cases.push_back({"trailing_bytes", padded, 100});
  return cases;
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// TSoundCase.
void PrintTo(const TSoundCase& sound, std::ostream* out) {
  *out << sound.Name;
}

class SoundFile : public testing::TestWithParam<TSoundCase> {};

TEST_P(SoundFile, PassesEveryCheck) {
  const TResult result = Check(GetParam().Bytes);
  EXPECT_TRUE(result.Read);
  EXPECT_TRUE(result.Layout.Readable);
  // Comparing with an empty vector, rather than testing empty(), makes a failure print the
  // unexpected lines.
  EXPECT_EQ(result.Problems, std::vector<std::string>{});
  EXPECT_EQ(result.Layout.TrailingBytes, GetParam().TrailingBytes);
}

INSTANTIATE_TEST_SUITE_P(Files, SoundFile, testing::ValuesIn(SoundCases()),
                         [](const auto& info) { return std::string(info.param.Name); });

class DamagedFile : public testing::TestWithParam<xa_files::TDamaged> {};

// Comparing the whole vector catches a wrong text and also any extra line. Read must stay true, so
// even a truncated file is reported as a problem and not as a failed read.
TEST_P(DamagedFile, GivesItsOneErrorLine) {
  const TResult result = Check(GetParam().Bytes);
  EXPECT_TRUE(result.Read);
  EXPECT_EQ(result.Problems, std::vector<std::string>{GetParam().Error});
}

INSTANTIATE_TEST_SUITE_P(Files, DamagedFile, testing::ValuesIn(xa_files::DamagedFiles()),
                         [](const auto& info) { return info.param.Name; });

// Four bad fields must give four lines, so checking goes on after the first fault. BlockSize and
// DataRate add none, as their right values depend on a known Compressed.
TEST(XAReader, EveryFaultOfOneHeaderIsReported) {
  TFields fields;
  fields.Magic = 1;
  fields.FixedValue = 0;
  fields.SampleRate = -1;
  fields.Compressed = 9;
  const TResult result = Check(Build(fields, {}));
  EXPECT_EQ(result.Problems.size(), 4u);
}

TEST(XAReader, AFailedReadIsNoProblemOfTheFile) {
  const std::vector<std::uint8_t> file = xa_files::SoundCompressedPair();
  TXALayout layout;
  EXPECT_TRUE(
      CheckXAHeader(HeaderOf(file), static_cast<std::int64_t>(file.size()), layout).empty());
  std::vector<std::string> problems;
  EXPECT_FALSE(CheckXAContent(
      layout, [](std::int64_t, std::uint8_t*, std::size_t) { return false; }, problems));
  EXPECT_TRUE(problems.empty());

  // A read that fails only in the gap between the tracks, after the header's gap was read.
  const std::vector<std::uint8_t> raw = xa_files::SoundRawPair();
  ASSERT_TRUE(CheckXAHeader(HeaderOf(raw), static_cast<std::int64_t>(raw.size()), layout).empty());
  // The second half needs a real gap between the tracks, here 6048 to 6144; without one the reader
  // below might never be asked for bytes past track #0.
  ASSERT_LT(layout.Tracks[0].End(), layout.Tracks[1].Offset);
  const std::int64_t track0_end = layout.Tracks[0].End();
  EXPECT_FALSE(CheckXAContent(
      layout,
      [&](std::int64_t offset, std::uint8_t* out, std::size_t size) {
        // Reads that start before 6048 succeed, so the gap after the header passes and the failure
        // comes later.
        if (offset >= track0_end) return false;
        std::memcpy(out, raw.data() + offset, size);
        return true;
      },
      problems));
  EXPECT_TRUE(problems.empty());
}

// The count is of blocks, not of channels: three bad step indexes in two blocks give 2. The
// details come from the first one in file order, 100 in block #0, not from the largest.
TEST(XAReader, CountsEveryBrokenBlockInOneLine) {
  std::vector<std::uint8_t> file = xa_files::SoundCompressedPair();
  file[2048 + 6] = 100;         // block 0, channel 1
  file[2048 + 2048 + 2] = 200;  // block 1, channel 0
  file[2048 + 2048 + 6] = 201;  // block 1, channel 1: the same block counts once
  const TResult result = Check(file);
  EXPECT_EQ(result.Problems,
            std::vector<std::string>{"Error: Track #0 has a step index above 88 in 2 block(s); "
                                     "the first is block #0 at byte 2048, channel 1: 100."});

  // Reserved bytes likewise: both channels of one block count once.
  std::vector<std::uint8_t> reserved = xa_files::SoundCompressedPair();
  reserved[2048 + 3] = 5;  // block 0, channel 0
  reserved[2048 + 7] = 6;  // block 0, channel 1
  EXPECT_EQ(Check(reserved).Problems,
            std::vector<std::string>{"Error: Track #0 has a nonzero reserved byte in 1 block(s); "
                                     "the first is block #0 at byte 2048, channel 0: 5."});
}

}  // namespace
