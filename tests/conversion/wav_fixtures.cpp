/*
 * Makes audio for the tests and reads results back, partly through libsndfile and partly byte by
 * byte. The byte builders all go through Put16, which pushes the low byte first, so their output
 * does not depend on the host's byte order. Files that cannot be opened end in std::runtime_error,
 * which keeps a broken fixture apart from a failed expectation.
 */
#include "wav_fixtures.h"

#include <sndfile.h>

#include <cmath>
#include <stdexcept>
#include <string>

namespace wav_fixtures {

namespace {

void Put16(std::vector<std::uint8_t>& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

// Low half first, so 0x12345678 is stored as 78 56 34 12.
void Put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  Put16(out, value & 0xFFFF);
  Put16(out, value >> 16);
}

// Copies exactly four characters and no terminator, which is why "fmt " carries its blank.
void PutTag(std::vector<std::uint8_t>& out, const char* tag) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(tag[i]));
}

// The caller owns the returned handle and has to close it with sf_close.
SNDFILE* OpenForWriting(const std::filesystem::path& path, int format, int channels, int rate) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = format;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr) throw std::runtime_error("cannot write " + path.string());
  return file;
}

}  // namespace

std::vector<std::int16_t> StereoSignal(std::size_t frames, std::uint32_t seed) {
  std::vector<std::int16_t> samples(frames * 2);
  // Unsigned arithmetic wraps, so a seed gives the same noise on every run; the added 1 keeps seed
  // 0 from starting at zero.
  std::uint32_t noise = seed * 2654435761u + 1;
  const double kPi = 3.14159265358979323846;
  for (std::size_t i = 0; i < frames; ++i) {
    double t = static_cast<double>(i) / 44100.0;
    for (int channel = 0; channel < 2; ++channel) {
      noise = noise * 1664525u + 1013904223u;
      // The noise term lies between -512 and 512, so the sum stays within about 13512 either way
      // and fits 16 bits without clipping. With seed 0 the first tone is 220 Hz on channel 0 and
      // 330 Hz on channel 1.
      double value = 9000 * std::sin(2 * kPi * (220 + 110 * channel + seed) * t) +
                     4000 * std::sin(2 * kPi * (1375 + 40 * seed) * t + channel) +
                     static_cast<double>(static_cast<std::int32_t>(noise >> 16) - 32768) / 64;
      samples[i * 2 + channel] = static_cast<std::int16_t>(std::lround(value));
    }
  }
  return samples;
}

void WriteWav16(const std::filesystem::path& path, const std::vector<std::int16_t>& samples,
                int channels, int rate) {
  SNDFILE* file = OpenForWriting(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, channels, rate);
  sf_count_t frames = static_cast<sf_count_t>(samples.size()) / channels;
  sf_count_t written = sf_writef_short(file, samples.data(), frames);
  // Closed before the check, so that the throw does not leak the handle.
  sf_close(file);
  if (written != frames) throw std::runtime_error("short write to " + path.string());
}

void WriteWavOfSubtype(const std::filesystem::path& path, int subtype, int channels, int rate,
                       std::size_t frames) {
  SNDFILE* file = OpenForWriting(path, SF_FORMAT_WAV | subtype, channels, rate);
  // libsndfile converts doubles to the file's subtype, so one kind of buffer serves them all.
  std::vector<double> silence(frames * static_cast<std::size_t>(channels), 0.0);
  sf_writef_double(file, silence.data(), static_cast<sf_count_t>(frames));
  sf_close(file);
}

std::vector<std::uint8_t> LittleEndianBytes(const std::vector<std::int16_t>& samples) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(samples.size() * 2);
  for (std::int16_t sample : samples) Put16(bytes, static_cast<std::uint16_t>(sample));
  return bytes;
}

TXAFields ReadXAFields(const std::vector<std::uint8_t>& file) {
  if (file.size() < 40) throw std::runtime_error("no XA header");
  std::uint32_t values[10];
  for (int i = 0; i < 10; ++i) {
    const std::uint8_t* p = &file[static_cast<std::size_t>(i) * 4];
    // The top byte is widened to unsigned before the shift, since a value such as 0x92 moved up 24
    // bits would reach the sign bit of an int.
    values[i] = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
  }
  return {values[0], values[1], values[2], values[3], values[4],
          values[5], values[6], values[7], values[8], values[9]};
}

std::vector<std::uint8_t> ImaAdpcmWav(const std::vector<std::uint8_t>& blocks, int rate) {
  constexpr std::uint32_t kBlockAlign = 2048;
  // Each channel's 4-byte block header holds one sample; the other 2040 bytes hold 4080 four-bit
  // codes, 2040 per channel, which makes 2041 frames.
  constexpr std::uint32_t kFramesPerBlock = 2041;
  std::uint32_t block_count = static_cast<std::uint32_t>(blocks.size() / kBlockAlign);
  std::vector<std::uint8_t> wav;
  PutTag(wav, "RIFF");
  // Counts everything after this field: "WAVE", then the fmt, fact and data chunks with their
  // 8-byte heads, 52 bytes plus the blocks.
  Put32(wav, static_cast<std::uint32_t>(4 + 8 + 20 + 8 + 4 + 8 + blocks.size()));
  PutTag(wav, "WAVE");
  PutTag(wav, "fmt ");
  Put32(wav, 20);
  Put16(wav, 0x0011);  // IMA ADPCM
  Put16(wav, 2);
  Put32(wav, static_cast<std::uint32_t>(rate));
  // Average bytes per second, rounded down: 44100 Hz gives 44251. The product is taken in 64 bits
  // so that a high rate cannot overflow it.
  Put32(wav, static_cast<std::uint32_t>(static_cast<std::uint64_t>(rate) * kBlockAlign /
                                        kFramesPerBlock));
  Put16(wav, kBlockAlign);
  Put16(wav, 4);  // bits per sample
  Put16(wav, 2);  // extra bytes
  Put16(wav, kFramesPerBlock);
  PutTag(wav, "fact");
  Put32(wav, 4);
  Put32(wav, block_count * kFramesPerBlock);
  PutTag(wav, "data");
  Put32(wav, static_cast<std::uint32_t>(blocks.size()));
  wav.insert(wav.end(), blocks.begin(), blocks.end());
  return wav;
}

std::vector<std::int16_t> ReadAllSamples(const std::filesystem::path& path, int& channels) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) throw std::runtime_error("libsndfile cannot read " + path.string());
  channels = info.channels;
  std::vector<std::int16_t> samples(static_cast<std::size_t>(info.frames * info.channels));
  sf_count_t got = sf_readf_short(file, samples.data(), info.frames);
  sf_close(file);
  // Cuts the buffer to the frames really decoded, which may be fewer than the file's header
  // announces.
  samples.resize(static_cast<std::size_t>(got * info.channels));
  return samples;
}

}  // namespace wav_fixtures
