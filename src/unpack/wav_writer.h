// The headers of the two WAV forms that xaunpack writes: 16-bit stereo PCM, and standard IMA
// ADPCM (format tag 0x0011) around a track's blocks as they are. Pure functions; the data
// follows the header directly, so that a file is its header and then the track's bytes.
#pragma once

#include <cstdint>
#include <vector>

inline constexpr std::uint16_t kWavFormatPcm = 0x0001;
inline constexpr std::uint16_t kWavFormatImaAdpcm = 0x0011;
// The highest rate whose bytes per second a 16-bit stereo PCM header can state.
inline constexpr std::int32_t kPcmWavMaxRate = 0x3FFFFFFF;

// Frames of one IMA ADPCM block of block_align bytes for channels channels: each channel's
// 4-byte header holds the first, and every further byte two 4-bit codes.
std::int32_t ImaAdpcmFramesPerBlock(std::int32_t block_align, std::int32_t channels);

// The header of a 16-bit stereo PCM WAV holding data_bytes bytes of frames at rate Hz; false
// when the rate or the size does not fit the format's 32-bit fields.
bool MakePcmWavHeader(std::int32_t rate, std::int64_t data_bytes,
                      std::vector<std::uint8_t>& header);

// The header of a stereo IMA ADPCM WAV holding blocks blocks of block_align bytes at rate Hz,
// with the 'fact' chunk that gives its frame count; false when the values do not fit.
bool MakeImaAdpcmWavHeader(std::int32_t rate, std::int32_t block_align, std::int64_t blocks,
                           std::vector<std::uint8_t>& header);
