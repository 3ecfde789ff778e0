// `XAHeader`: the 40-byte header at the start of every XA file, ten 32-bit little-endian fields.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

inline constexpr std::uint32_t kXAMagicDefault = 0x92783465;   // bytes 65 34 78 92
inline constexpr std::uint32_t kXAMagicParallel = 0x30334158;  // bytes "XA30"
inline constexpr std::int32_t kXATrack0Offset = 2048;
inline constexpr std::int32_t kXATrackAlignment = 2048;
// Compressed data is stereo IMA ADPCM in blocks of 2048 bytes (the header's BlockSize), each
// holding 2041 frames: 4082 sample values, the b of the rate fit and of `DataRate`.
inline constexpr std::int32_t kXACompressedBlockSize = 2048;
inline constexpr std::int32_t kXAChannels = 2;
inline constexpr std::int32_t kXAFramesPerBlock = 2041;
inline constexpr std::int32_t kXASamplesPerBlock = kXAChannels * kXAFramesPerBlock;
// Compressed data's DataRate counts this for each whole block a second.
inline constexpr std::int32_t kXADataRateUnit = 8192;
inline constexpr std::size_t kXAHeaderBytes = 40;

struct XAHeader {
  std::uint32_t Magic = 0;
  std::int32_t FixedValue = 0;
  std::int32_t SampleRate = 0;
  std::int32_t Compressed = 0;
  std::int32_t Track0Offset = 0;
  std::int32_t Track1Offset = 0;
  std::int32_t Track0Size = 0;
  std::int32_t Track1Size = 0;
  std::int32_t DataRate = 0;
  std::int32_t BlockSize = 0;
};

// What the header is computed from. Track 1 counts as present when its source is held, whatever
// its buffer holds.
struct TXATrackFacts {
  bool Parallel = false;
  bool Compressed = false;
  std::int32_t SampleRate = 0;  // track 0's, after fitting when compressed
  std::int32_t DataRate = 0;    // the compression stage's value; unused for raw data
  std::int32_t Track0Size = 0;
  bool Track1Present = false;
  std::int32_t Track1Size = 0;
};

// `DataRate` for a track of `rate` Hz: raw data 8 for each hertz; compressed data, whose rate is
// fitted to samples_per_block, kXADataRateUnit for each block a second. Unsigned arithmetic, so
// that an absurd rate wraps instead of overflowing.
std::int32_t XADataRate(std::int32_t rate, bool compressed, std::int32_t samples_per_block);

// Only for facts that XALayoutFits accepts.
XAHeader ComputeXAHeader(const TXATrackFacts& facts);

// True when the sizes, and the offset at which track 1 would start, fit the header's signed
// 32-bit fields.
bool XALayoutFits(std::int64_t track0_size, bool track1_present, std::int64_t track1_size);

// The on-disk form: fields in order, little-endian whatever the host's byte order.
std::array<std::uint8_t, kXAHeaderBytes> SerializeXAHeader(const XAHeader& header);
