#include "mpeg_fixtures.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>
#include <numbers>

#include "fixture_writers.h"
#include "test_support.h"

namespace audiere_test {

bool EncodeWithFfmpeg(const std::filesystem::path& path, int channels, int rate, int frames,
                      const std::vector<std::string>& output_args) {
  std::filesystem::path wav = path;
  wav += ".wav";
  if (!WriteWithSndfile(wav, SF_FORMAT_WAV | SF_FORMAT_PCM_16, channels, rate,
                        MakeSignal(channels, frames, rate, 0.5))) {
    return false;
  }
  std::vector<std::string> args = {"-nostdin", "-v", "error", "-y", "-i", wav.string()};
  args.insert(args.end(), output_args.begin(), output_args.end());
  args.push_back(path.string());
  const test_support::TRunResult run = test_support::Run("/usr/bin/ffmpeg", args);
  std::filesystem::remove(wav);
  const bool made = run.ExitStatus == 0 && std::filesystem::exists(path);
  // A fixture that cannot be made fails its test; what ffmpeg said tells why.
  if (!made) {
    std::cerr << "ffmpeg: exit status " << run.ExitStatus << ", signal " << run.Signal << ", "
              << run.Seconds << " s:\n"
              << run.Stderr << "\n";
  }
  return made;
}

std::vector<std::uint8_t> FfmpegBytes(const std::filesystem::path& scratch, int channels, int rate,
                                      int frames, const std::vector<std::string>& output_args) {
  const std::filesystem::path path = scratch / "encoded.bin";
  std::vector<std::uint8_t> bytes;
  if (EncodeWithFfmpeg(path, channels, rate, frames, output_args)) {
    bytes = test_support::ReadFileBytes(path);
  }
  std::filesystem::remove(path);
  return bytes;
}

namespace {

// Writes fields most significant bit first, as MPEG audio lays them out.
class TBitWriter {
 public:
  explicit TBitWriter(std::uint8_t* out) : Out(out) {}
  void Put(std::uint32_t value, int bits) {
    for (int b = bits - 1; b >= 0; --b, ++At) {
      if ((value >> b) & 1) Out[At / 8] |= static_cast<std::uint8_t>(0x80 >> (At % 8));
    }
  }

 private:
  std::uint8_t* Out;
  std::size_t At = 0;
};

}  // namespace

std::vector<std::uint8_t> MakeLayerOne(int channels, int rate, int count) {
  const bool mpeg1 = rate >= 32000;
  const int base = mpeg1 ? rate : rate * 2;
  const int rate_index = base == 44100 ? 0 : base == 48000 ? 1 : 2;
  const int bitrate = mpeg1 ? 448000 : 256000;  // index 14 of the tables
  const std::size_t length = static_cast<std::size_t>(12 * bitrate / rate) * 4;
  // Subbands 0 and 1 carry 8-bit samples in both channels; the tone differs by channel.
  constexpr int kBands = 2, kAllocation = 7, kScale = 8;
  std::vector<std::uint8_t> out(length * static_cast<std::size_t>(count), 0);
  for (int f = 0; f < count; ++f) {
    TBitWriter bits(out.data() + static_cast<std::size_t>(f) * length);
    bits.Put(0xFFF, 12);
    bits.Put(mpeg1 ? 1 : 0, 1);  // ID: MPEG-1 or MPEG-2
    bits.Put(3, 2);              // layer I
    bits.Put(1, 1);              // no CRC
    bits.Put(14, 4);             // bit rate index
    bits.Put(static_cast<std::uint32_t>(rate_index), 2);
    bits.Put(0, 2);                      // no padding, private bit
    bits.Put(channels == 1 ? 3 : 0, 2);  // mono or stereo
    bits.Put(0, 6);
    for (int band = 0; band < 32; ++band) {
      for (int ch = 0; ch < channels; ++ch) bits.Put(band < kBands ? kAllocation : 0, 4);
    }
    for (int band = 0; band < kBands; ++band) {
      for (int ch = 0; ch < channels; ++ch) bits.Put(kScale, 6);
    }
    for (int s = 0; s < 12; ++s) {
      const int n = f * 12 + s;
      for (int band = 0; band < kBands; ++band) {
        for (int ch = 0; ch < channels; ++ch) {
          // 8-bit codes from 7 to 247: never all ones, which layer I does not allow.
          const double phase = 2.0 * std::numbers::pi * n / (16.0 + 8.0 * ch + 4.0 * band);
          bits.Put(static_cast<std::uint32_t>(127 + std::lround(120 * std::sin(phase))), 8);
        }
      }
    }
  }
  return out;
}

namespace {

void PutSyncSafe(std::vector<std::uint8_t>& out, std::size_t value) {
  for (int shift = 21; shift >= 0; shift -= 7) {
    out.push_back(static_cast<std::uint8_t>((value >> shift) & 0x7F));
  }
}

void PutLittleAt(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

std::vector<std::uint8_t> Id3v2Tag(std::size_t body, std::uint8_t flags) {
  std::vector<std::uint8_t> content;
  if (flags & 0x40) {
    PutSyncSafe(content, 6);  // the extended header's own size, no flags set
    content.push_back(1);
    content.push_back(0);
  }
  // A title frame, then padding.
  const char title[] = "\x03xapack test";
  content.insert(content.end(), {'T', 'I', 'T', '2'});
  PutSyncSafe(content, sizeof title - 1);
  content.push_back(0);
  content.push_back(0);
  content.insert(content.end(), title, title + sizeof title - 1);
  content.resize(std::max(content.size(), body), 0);
  std::vector<std::uint8_t> tag = {'I', 'D', '3', 4, 0, flags};
  PutSyncSafe(tag, content.size());
  tag.insert(tag.end(), content.begin(), content.end());
  if (flags & 0x10) {
    tag.insert(tag.end(), {'3', 'D', 'I', 4, 0, flags});
    PutSyncSafe(tag, content.size());
  }
  return tag;
}

std::vector<std::uint8_t> Id3v1Tag() {
  std::vector<std::uint8_t> tag(128, 0);
  std::memcpy(tag.data(), "TAGxapack test", 14);  // the title's 30 bytes follow "TAG"
  std::memcpy(tag.data() + 93, "2026", 4);
  tag[127] = 255;  // no genre
  return tag;
}

std::vector<std::uint8_t> ApeTag(std::size_t value_bytes) {
  // Header, one item (value length, flags, key, value), footer.
  const std::size_t item = 8 + 8 + value_bytes;
  std::vector<std::uint8_t> tag(32 + item + 32, 0);
  for (std::size_t at : {std::size_t{0}, 32 + item}) {
    std::memcpy(tag.data() + at, "APETAGEX", 8);
    PutLittleAt(tag, at + 8, 2000);
    PutLittleAt(tag, at + 12, static_cast<std::uint32_t>(item + 32));  // items and footer
    PutLittleAt(tag, at + 16, 1);
    PutLittleAt(tag, at + 20, at == 0 ? 0xA0000000u : 0x80000000u);  // header, footer
  }
  PutLittleAt(tag, 32, static_cast<std::uint32_t>(value_bytes));
  std::memcpy(tag.data() + 40, "Comment", 8);  // UTF-8 text (flags 0), its key
  std::fill_n(tag.begin() + 48, value_bytes, 'x');
  return tag;
}

}  // namespace audiere_test
