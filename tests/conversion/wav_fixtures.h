// Input files for the end-to-end tests, written with libsndfile, and readers for what the tool
// writes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace wav_fixtures {

// Interleaved stereo 16-bit test signal: two tones and a little noise, different per channel.
std::vector<std::int16_t> StereoSignal(std::size_t frames, std::uint32_t seed);

// Writes 16-bit PCM WAV.
void WriteWav16(const std::filesystem::path& path, const std::vector<std::int16_t>& samples,
                int channels, int rate);
// Writes a WAV of the given libsndfile subtype (SF_FORMAT_PCM_U8, SF_FORMAT_PCM_24, ...) holding
// `frames` frames of silence.
void WriteWavOfSubtype(const std::filesystem::path& path, int subtype, int channels, int rate,
                       std::size_t frames);

// The bytes of 16-bit samples as they lie in a file: little-endian.
std::vector<std::uint8_t> LittleEndianBytes(const std::vector<std::int16_t>& samples);

// The ten header fields of an XA file.
struct TXAFields {
  std::uint32_t Magic, FixedValue, SampleRate, Compressed, Track0Offset, Track1Offset, Track0Size,
      Track1Size, DataRate, BlockSize;
};
TXAFields ReadXAFields(const std::vector<std::uint8_t>& file);

// A standard IMA ADPCM WAV (format tag 0x0011, stereo, block align 2048, 2041 frames per block)
// around compressed blocks.
std::vector<std::uint8_t> ImaAdpcmWav(const std::vector<std::uint8_t>& blocks, int rate);
// All frames of a file read through libsndfile as 16-bit.
std::vector<std::int16_t> ReadAllSamples(const std::filesystem::path& path, int& channels);

}  // namespace wav_fixtures
