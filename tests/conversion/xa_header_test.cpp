/*
 * Pins the XA header's values, its byte layout and the limits on track sizes. Most tests start
 * from TwoRawTracks, change the facts they are about, and pass them to ComputeXAHeader; the layout
 * tests send the result on through SerializeXAHeader. XALayoutFits is tested on bare sizes, in 64
 * bits, because it has to judge values that the header's signed 32-bit fields could not hold.
 */
#include "xa/xa_header.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// Compressed, Parallel and DataRate keep the defaults of TXATrackFacts; the raw tests rely on
// these meaning uncompressed and not parallel.
TXATrackFacts TwoRawTracks(std::int32_t track0_size, std::int32_t track1_size) {
  TXATrackFacts facts;
  facts.SampleRate = 44100;
  facts.Track0Size = track0_size;
  facts.Track1Present = true;
  facts.Track1Size = track1_size;
  return facts;
}

struct OffsetCase {
  std::int32_t Track0Size;
  std::int32_t Track1Offset;
};

void PrintTo(const OffsetCase& c, std::ostream* os) {
  *os << "track 0 of " << c.Track0Size << " bytes";
}

class Track1OffsetTest : public testing::TestWithParam<OffsetCase> {};

// Track 0 follows a 2048-byte header area, and track 1 starts at 2048 plus track 0's size rounded
// up to a multiple of 2048. A size of 2049 rounds up to 4096 and gives 6144; an exact 2048 adds no
// padding and gives 4096.
TEST_P(Track1OffsetTest, StartsAtTheFirstBoundaryAfterTrack0) {
  XAHeader header = ComputeXAHeader(TwoRawTracks(GetParam().Track0Size, 123));
  EXPECT_EQ(header.Track0Offset, 2048);
  EXPECT_EQ(header.Track0Size, GetParam().Track0Size);
  EXPECT_EQ(header.Track1Offset, GetParam().Track1Offset);
  EXPECT_EQ(header.Track1Size, 123);
}

// Sizes on and beside the multiples of 2048. The last is 2^31 - 4096, which puts track 1 at 2^31 -
// 2048, the highest multiple of 2048 that a signed 32-bit offset can hold.
INSTANTIATE_TEST_SUITE_P(Sizes, Track1OffsetTest,
                         testing::Values(OffsetCase{0, 2048}, OffsetCase{1, 4096},
                                         OffsetCase{2047, 4096}, OffsetCase{2048, 4096},
                                         OffsetCase{2049, 6144}, OffsetCase{4096, 6144},
                                         OffsetCase{4097, 8192},
                                         OffsetCase{2147479552, 2147481600}),
                         [](const testing::TestParamInfo<OffsetCase>& info) {
                           return "Track0Of" + std::to_string(info.param.Track0Size) + "Bytes";
                         });

TEST(XAHeader, RawDataDeclaresEightTimesTheRateAndNoBlocks) {
  XAHeader header = ComputeXAHeader(TwoRawTracks(4000, 4000));
  EXPECT_EQ(header.Magic, 0x92783465u);
  EXPECT_EQ(header.FixedValue, 2);
  EXPECT_EQ(header.SampleRate, 44100);
  EXPECT_EQ(header.Compressed, 0);
  EXPECT_EQ(header.DataRate, 44100 * 8);
  EXPECT_EQ(header.BlockSize, 0);
}

TEST(XAHeader, CompressedDataTakesTheStagesDataRate) {
  TXATrackFacts facts = TwoRawTracks(2048, 2048);
  facts.Compressed = true;
  facts.SampleRate = 44902;
  // 90112, far from eight times the sample rate (359216), so the test can tell a rate taken from
  // the facts from one computed as for raw data.
  facts.DataRate = 11 * 8192;
  XAHeader header = ComputeXAHeader(facts);
  EXPECT_EQ(header.Compressed, 1);
  EXPECT_EQ(header.BlockSize, 2048);
  EXPECT_EQ(header.DataRate, 11 * 8192);
  EXPECT_EQ(header.SampleRate, 44902);
  EXPECT_EQ(header.FixedValue, 2);
}

TEST(XAHeader, WithoutTrack1ItsOffsetAndSizeAreZero) {
  // The size of 777 stays set while the flag is cleared: the flag alone has to decide, and a
  // leftover size must not reach the header.
  TXATrackFacts facts = TwoRawTracks(5000, 777);
  facts.Track1Present = false;
  XAHeader header = ComputeXAHeader(facts);
  EXPECT_EQ(header.Track1Offset, 0);
  EXPECT_EQ(header.Track1Size, 0);
}

TEST(XAHeader, IsLaidOutLittleEndianInFieldOrder) {
  // The bytes within each size differ, so a swapped order would show. Track 0's 258 bytes round up
  // to 2048, hence the offset 4096 below.
  TXATrackFacts facts = TwoRawTracks(0x0102, 0x0A0B0C0D);
  facts.SampleRate = 0x00ABCDEF;
  auto bytes = SerializeXAHeader(ComputeXAHeader(facts));
  std::vector<std::uint8_t> expected = {0x65, 0x34, 0x78, 0x92,  // Magic, default variant
                                        2,    0,    0,    0,     // FixedValue
                                        0xEF, 0xCD, 0xAB, 0x00,  // SampleRate
                                        0,    0,    0,    0,     // Compressed
                                        0x00, 0x08, 0,    0,     // Track0Offset 2048
                                        0x00, 0x10, 0,    0,     // Track1Offset 4096
                                        0x02, 0x01, 0,    0,     // Track0Size
                                        0x0D, 0x0C, 0x0B, 0x0A,  // Track1Size
                                        0x78, 0x6F, 0x5E, 0x05,  // DataRate = SampleRate x 8
                                        0,    0,    0,    0};    // BlockSize
  // Comparing whole vectors checks the length of 40 bytes too.
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), expected);
}

TEST(XAHeader, ParallelVariantChangesTheMagicOnly) {
  TXATrackFacts facts = TwoRawTracks(3000, 1000);
  auto plain = SerializeXAHeader(ComputeXAHeader(facts));
  facts.Parallel = true;
  auto parallel = SerializeXAHeader(ComputeXAHeader(facts));
  EXPECT_EQ(std::vector<std::uint8_t>(parallel.begin(), parallel.begin() + 4),
            std::vector<std::uint8_t>({'X', 'A', '3', '0'}));
  // Everything after the four magic bytes has to match, offsets and sizes included.
  EXPECT_TRUE(std::equal(plain.begin() + 4, plain.end(), parallel.begin() + 4));
}

TEST(XALayoutFits, KeepsOffsetsAndSizesWithinSigned32Bits) {
  constexpr std::int64_t kMax = 2147483647;
  EXPECT_TRUE(XALayoutFits(kMax, false, 0));
  EXPECT_FALSE(XALayoutFits(kMax + 1, false, 0));
  // This size is already a multiple of 2048; one byte more rounds up by a whole 2048. Track 1 may
  // itself be kMax long: its start and its size are each limited, not the position where it ends.
  EXPECT_TRUE(XALayoutFits(kMax - 4095, true, kMax));  // track 1 at 2^31 - 2048
  EXPECT_FALSE(XALayoutFits(kMax - 4094, true, 0));    // track 1 would start at 2^31
  EXPECT_FALSE(XALayoutFits(0, true, kMax + 1));
  EXPECT_FALSE(XALayoutFits(-1, false, 0));
  EXPECT_FALSE(XALayoutFits(0, true, -1));
}

}  // namespace
