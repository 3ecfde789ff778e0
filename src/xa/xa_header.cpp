/*
 * Computes the XA header from facts about the tracks and turns it into its 40 bytes on disk.
 * XALayoutFits has to accept the sizes first, since ComputeXAHeader narrows track 1's offset to 32
 * bits without a test. Both get that offset from Track1OffsetFor, so the value tested is the value
 * written.
 */
#include "xa/xa_header.h"

#include <iterator>
#include <limits>

#include "common/byte_order.h"

namespace {

// The first multiple of the alignment at or after the end of track 0's data.
std::int64_t Track1OffsetFor(std::int64_t track0_size) {
  // Rounds up in 64 bits, so sizes near the 32-bit limit do not overflow. A track 0 of 1 byte puts
  // track 1 at 4096, and an empty one puts it at 2048.
  std::int64_t blocks = (track0_size + kXATrackAlignment - 1) / kXATrackAlignment;
  return blocks * kXATrackAlignment + kXATrack0Offset;
}

}  // namespace

std::int32_t XADataRate(std::int32_t rate, bool compressed, std::int32_t samples_per_block) {
  if (!compressed) return static_cast<std::int32_t>(static_cast<std::uint32_t>(rate) << 3);
  // Whole blocks a second times the unit: 44902 Hz with 4082 samples per block is 11 blocks, hence
  // 90112. samples_per_block must not be 0 here, while the raw case above ignores it.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(rate / samples_per_block) *
                                   static_cast<std::uint32_t>(kXADataRateUnit));
}

XAHeader ComputeXAHeader(const TXATrackFacts& facts) {
  XAHeader header;
  header.Magic = facts.Parallel ? kXAMagicParallel : kXAMagicDefault;
  header.FixedValue = 2;
  header.SampleRate = facts.SampleRate;
  if (facts.Compressed) {
    header.Compressed = 1;
    header.BlockSize = kXACompressedBlockSize;
    header.DataRate = facts.DataRate;
  } else {
    header.Compressed = 0;
    header.BlockSize = 0;
    header.DataRate = XADataRate(facts.SampleRate, false, 0);
  }
  header.Track0Offset = kXATrack0Offset;
  header.Track0Size = facts.Track0Size;
  // An absent track 1 keeps offset and size 0. A present but empty one still gets its offset,
  // which is how a reader tells the two apart.
  if (facts.Track1Present) {
    header.Track1Offset = static_cast<std::int32_t>(Track1OffsetFor(facts.Track0Size));
    header.Track1Size = facts.Track1Size;
  }
  return header;
}

bool XALayoutFits(std::int64_t track0_size, bool track1_present, std::int64_t track1_size) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
  if (track0_size < 0 || track0_size > kMax) return false;
  if (!track1_present) return true;
  // The rounded offset may exceed the limit although track 0's size does not: the largest track 0
  // that leaves room for a track 1 is 2147479552 bytes.
  return track1_size >= 0 && track1_size <= kMax && Track1OffsetFor(track0_size) <= kMax;
}

std::array<std::uint8_t, kXAHeaderBytes> SerializeXAHeader(const XAHeader& header) {
  // The order here is the file's order and must agree with the indices in ParseXAHeader; both
  // offsets come before both sizes.
  const std::uint32_t fields[] = {header.Magic,
                                  static_cast<std::uint32_t>(header.FixedValue),
                                  static_cast<std::uint32_t>(header.SampleRate),
                                  static_cast<std::uint32_t>(header.Compressed),
                                  static_cast<std::uint32_t>(header.Track0Offset),
                                  static_cast<std::uint32_t>(header.Track1Offset),
                                  static_cast<std::uint32_t>(header.Track0Size),
                                  static_cast<std::uint32_t>(header.Track1Size),
                                  static_cast<std::uint32_t>(header.DataRate),
                                  static_cast<std::uint32_t>(header.BlockSize)};
  static_assert(sizeof(fields) == kXAHeaderBytes);
  std::array<std::uint8_t, kXAHeaderBytes> bytes{};
  for (std::size_t i = 0; i < std::size(fields); ++i) WriteLittleEndian32(&bytes[i * 4], fields[i]);
  return bytes;
}
