// Bench tool: decodes IMA ADPCM with both decoder families, the reference (shift-and-add) decoder
// and the multiplying one that ffmpeg uses, and prints each one's SNR against the original, over
// the whole blocks that both cover:  blocks N snr_db REFERENCE snr_multiply_db MULTIPLYING The
// compressed side is an XA file (track 0, stereo 2048-byte blocks) or an IMA ADPCM WAV (ffmpeg's
// output, or one written here).
//   ima_decode_check original.wav coded.{xa,wav} [--write-wav out.wav]
// --write-wav wraps the blocks in a standard IMA ADPCM WAV header, for other decoders to read.
#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ima_block_codec.h"

namespace {

// The top byte is made unsigned before the shift: as a plain int, a value of 0x80 or more would
// run into the sign bit. The bytes 65 34 78 92 give 0x92783465.
std::uint32_t LE32(const std::uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint16_t LE16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

// The defaults describe the XA case, where ReadCoded replaces only the rate; for a WAV all fields
// come from the file. Blocks may end in a partial block, so users divide by the block size and
// drop the rest.
struct TCoded {
  int Channels = 2;
  int BlockBytes = 2048;
  int Rate = 44100;
  std::vector<std::uint8_t> Blocks;
};

bool ReadCoded(const std::string& path, TCoded& coded) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  // The XA header is ten 32-bit words, hence the 40 bytes. The rate is word 2, at offset 8, and
  // the data size word 6, at offset 24; the blocks begin at 2048.
  if (bytes.size() >= 40 && LE32(bytes.data()) == 0x92783465u) {
    const std::uint32_t size = LE32(bytes.data() + 24);
    coded.Rate = static_cast<int>(LE32(bytes.data() + 8));
    // An XA file shorter than its header promises is refused, while a WAV cut short is read as far
    // as it goes.
    if (bytes.size() < 2048 + static_cast<std::size_t>(size)) return false;
    coded.Blocks.assign(bytes.begin() + 2048, bytes.begin() + 2048 + size);
    return true;
  }
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0) return false;
  // Chunks start after the RIFF tag, the size and the form type, 4 bytes each.
  std::size_t pos = 12;
  bool have_fmt = false;
  while (pos + 8 <= bytes.size()) {
    const std::uint32_t len = LE32(bytes.data() + pos + 4);
    const std::uint8_t* body = bytes.data() + pos + 8;
    if (std::memcmp(bytes.data() + pos, "fmt ", 4) == 0) {
      // 0x11 is the WAV format tag of IMA ADPCM; any other encoding is refused.
      if (LE16(body) != 0x11) return false;
      coded.Channels = LE16(body + 2);
      coded.Rate = static_cast<int>(LE32(body + 4));
      coded.BlockBytes = LE16(body + 12);
      have_fmt = true;
    } else if (std::memcmp(bytes.data() + pos, "data", 4) == 0 && have_fmt) {
      // Clamped to the file, so a data length larger than what is there yields the bytes that
      // exist.
      const std::size_t end = std::min(bytes.size(), pos + 8 + len);
      coded.Blocks.assign(bytes.begin() + static_cast<std::ptrdiff_t>(pos + 8),
                          bytes.begin() + static_cast<std::ptrdiff_t>(end));
      return true;
    }
    // RIFF pads odd chunks to an even length: a chunk of 5 bytes moves the position by 8 + 5 + 1 =
    // 14. A data chunk met before the format is passed over here too.
    pos += 8 + len + (len & 1);
  }
  return false;
}

void Put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  Put16(out, v & 0xffff);
  Put16(out, v >> 16);
}
void PutTag(std::vector<std::uint8_t>& out, const char* tag) {
  out.insert(out.end(), tag, tag + 4);
}

bool WriteIMAWav(const std::string& path, const TCoded& coded, int frames_per_block) {
  // The division drops a partial block at the end, so that the sizes in the header and the bytes
  // written agree.
  const auto blocks =
      static_cast<std::uint32_t>(coded.Blocks.size() / static_cast<std::size_t>(coded.BlockBytes));
  const auto data = blocks * static_cast<std::uint32_t>(coded.BlockBytes);
  std::vector<std::uint8_t> out;
  PutTag(out, "RIFF");
  // The RIFF size leaves out its own 8-byte tag and length: the form type, then the fmt, fact and
  // data chunks with their headers. One 2048-byte block gives 52 + 2048 = 2100.
  Put32(out, 4 + 8 + 20 + 8 + 4 + 8 + data);
  PutTag(out, "WAVE");
  PutTag(out, "fmt ");
  Put32(out, 20);
  Put16(out, 0x11);
  Put16(out, static_cast<std::uint32_t>(coded.Channels));
  Put32(out, static_cast<std::uint32_t>(coded.Rate));
  // Average bytes per second, multiplied in 64 bits because a large block size would overflow an
  // int. At 44100 Hz with 2048-byte blocks of 2041 frames it is 44251.
  Put32(out, static_cast<std::uint32_t>(static_cast<long long>(coded.Rate) * coded.BlockBytes /
                                        frames_per_block));
  Put16(out, static_cast<std::uint32_t>(coded.BlockBytes));
  // Bits per coded sample, then the length of the extension, whose 2 bytes hold the frames per
  // block. These complete the 20 bytes announced for the fmt chunk.
  Put16(out, 4);
  Put16(out, 2);
  Put16(out, static_cast<std::uint32_t>(frames_per_block));
  PutTag(out, "fact");
  Put32(out, 4);
  // The fact chunk counts frames, that is samples per channel, not samples over all channels.
  Put32(out, blocks * static_cast<std::uint32_t>(frames_per_block));
  PutTag(out, "data");
  Put32(out, data);
  out.insert(out.end(), coded.Blocks.begin(), coded.Blocks.begin() + data);
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
  return static_cast<bool>(file);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && !(argc == 5 && std::strcmp(argv[3], "--write-wav") == 0)) {
    std::fprintf(stderr, "usage: %s original.wav coded.{xa,wav} [--write-wav out.wav]\n", argv[0]);
    return 2;
  }
  SF_INFO info{};
  SNDFILE* in = sf_open(argv[1], SFM_READ, &info);
  if (in == nullptr) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  std::vector<std::int16_t> original(static_cast<std::size_t>(info.frames * info.channels));
  sf_readf_short(in, original.data(), info.frames);
  sf_close(in);

  TCoded coded;
  imamgr::TIMABlockLayout layout;
  // The order matters: ReadCoded fills in the block size and channel count that the layout is
  // built from. The channel counts must match because the samples are compared index by index.
  if (!ReadCoded(argv[2], coded) ||
      !imamgr::MakeIMABlockLayout(coded.BlockBytes, coded.Channels, layout) ||
      coded.Channels != info.channels) {
    std::fprintf(stderr, "cannot read %s as IMA ADPCM blocks\n", argv[2]);
    return 1;
  }
  // Written before anything is measured, so a failed write ends the run without printing an SNR.
  if (argc == 5 && !WriteIMAWav(argv[4], coded, layout.FramesPerBlock)) {
    std::fprintf(stderr, "cannot write %s\n", argv[4]);
    return 1;
  }
  const auto per_block = static_cast<std::size_t>(layout.SamplesPerBlock());
  // Only whole blocks present on both sides count: 10 coded blocks against an original of 9.5
  // blocks compare 9.
  const std::size_t blocks =
      std::min(coded.Blocks.size() / static_cast<std::size_t>(layout.BlockBytes),
               original.size() / per_block);
  std::vector<std::int16_t> decoded(per_block);
  double snr[2];
  // The order fixes the output: snr[0] is printed as snr_db, snr[1] as snr_multiply_db.
  const imamgr::TIMADecodeRule rules[2] = {imamgr::TIMADecodeRule::ShiftAdd,
                                           imamgr::TIMADecodeRule::Multiply};
  for (int r = 0; r < 2; ++r) {
    // Summed over all blocks and channels, so the result is one ratio for the file and not a mean
    // of block ratios.
    double signal = 0, noise = 0;
    for (std::size_t b = 0; b < blocks; ++b) {
      imamgr::DecodeIMABlock(layout,
                             coded.Blocks.data() + b * static_cast<std::size_t>(layout.BlockBytes),
                             decoded.data(), rules[r]);
      for (std::size_t i = 0; i < per_block; ++i) {
        const double x = original[b * per_block + i];
        // Taken in double, as the difference of two 16-bit samples can reach 65535 and its square
        // would overflow 32-bit signed arithmetic.
        const double e = x - decoded[i];
        signal += x * x;
        noise += e * e;
      }
    }
    // A signal energy 1000 times the noise gives 30 dB. Without any error the division has no
    // divisor, so the result is set to infinity; that is also what comes out when no whole block
    // was compared.
    snr[r] = noise > 0 ? 10 * std::log10(signal / noise) : INFINITY;
  }
  std::printf("blocks %zu snr_db %.2f snr_multiply_db %.2f\n", blocks, snr[0], snr[1]);
  return 0;
}
