// What the encoder writes is standard IMA ADPCM: libsndfile, wrapped in a WAV header, decodes
// every block to exactly what the library's own decoder gives.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdint>
#include <ostream>
#include <vector>

#include "ima_test_signals.h"
#include "ima_track_encoder.h"
#include "test_support.h"

namespace {

using ima_test::TSignal;

// Writes the low bytes of v, lowest first, as RIFF files store numbers: 0x11 in 2 bytes becomes 11
// 00. At most 4 bytes, since the shift must stay below the 32 bits of v.
void Put(std::vector<std::uint8_t>& out, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// Copies exactly four characters and no terminator, so a shorter name needs its space, as in "fmt
// ".
void PutTag(std::vector<std::uint8_t>& out, const char* tag) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(tag[i]));
}

// A WAVE file of format tag 0x0011 around the blocks, with the fmt extension that names the
// frames per block.
std::vector<std::uint8_t> IMAWav(const imamgr::TIMABlockLayout& layout,
                                 const std::vector<std::uint8_t>& blocks, int rate) {
  const auto data = static_cast<std::uint32_t>(blocks.size());
  // Frames count once for all channels: five 2048-byte stereo blocks give 5 * 2041 = 10205. The
  // blocks are taken to be whole, as the division drops any rest.
  const auto frames =
      static_cast<std::uint32_t>(blocks.size() / static_cast<std::size_t>(layout.BlockBytes) *
                                 static_cast<std::size_t>(layout.FramesPerBlock));
  std::vector<std::uint8_t> out;
  PutTag(out, "RIFF");
  // The RIFF size leaves out its own 8-byte header: 4 for the form name, 28 for fmt, 12 for fact,
  // 8 for the data header, then the data. 10240 bytes of blocks give 10292. A chunk added below
  // must be added here too.
  Put(out, 4 + (8 + 20) + (8 + 4) + 8 + data, 4);
  PutTag(out, "WAVE");
  PutTag(out, "fmt ");
  Put(out, 20, 4);
  Put(out, 0x11, 2);
  Put(out, static_cast<std::uint32_t>(layout.Channels), 2);
  Put(out, static_cast<std::uint32_t>(rate), 4);
  // Average bytes per second, rounded down: 44100 * 2048 / 2041 = 44251. The product is taken in
  // 64 bits so that a high rate with large blocks cannot overflow.
  Put(out,
      static_cast<std::uint32_t>(static_cast<std::int64_t>(rate) * layout.BlockBytes /
                                 layout.FramesPerBlock),
      4);
  Put(out, static_cast<std::uint32_t>(layout.BlockBytes), 2);
  // Four bits per sample, then the length of the extension, whose 2 bytes are the frames per block
  // that follow.
  Put(out, 4, 2);
  Put(out, 2, 2);
  Put(out, static_cast<std::uint32_t>(layout.FramesPerBlock), 2);
  PutTag(out, "fact");
  Put(out, 4, 4);
  Put(out, frames, 4);
  PutTag(out, "data");
  Put(out, data, 4);
  out.insert(out.end(), blocks.begin(), blocks.end());
  return out;
}

// One case for both tests below. BlockBytes covers all channels, and Name becomes part of the
// test's name, so it must be unique and made of letters, digits and underscores.
struct TInterop {
  const char* Name;
  ima_test::TSignalShape Signal;
  int BlockBytes, Channels, Blocks;
};

// GoogleTest finds this by argument lookup and prints the name instead of the raw bytes of the
// struct.
void PrintTo(const TInterop& p, std::ostream* os) {
  *os << p.Name;
}

class IMASndfileInterop : public testing::TestWithParam<TInterop> {};

TEST_P(IMASndfileInterop, LibsndfileDecodesBitExactly) {
  const TInterop& p = GetParam();
  const auto layout = ima_test::Layout(p.BlockBytes, p.Channels);
  // The signal fills its blocks exactly, so no padding enters the comparison.
  const auto input = ima_test::MakeSignal(p.Signal, p.Blocks * layout.FramesPerBlock, p.Channels);
  std::vector<std::uint8_t> blocks(static_cast<std::size_t>(p.Blocks * p.BlockBytes));
  ASSERT_TRUE(imamgr::EncodeIMATrack(layout, input.data(), input.size(), blocks.data(), 4));
  const auto ours = ima_test::DecodeAll(layout, blocks);

  test_support::TempDir dir;
  const auto wav = IMAWav(layout, blocks, p.Signal.Rate);
  test_support::WriteFileBytes(dir / "ima.wav", wav.data(), wav.size());
  SF_INFO info{};
  SNDFILE* file = sf_open((dir / "ima.wav").c_str(), SFM_READ, &info);
  ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
  EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM);
  EXPECT_EQ(info.channels, p.Channels);
  // Room for more than is expected: the read asks for 16 frames beyond the stated length, at most
  // 32 values in stereo, so a decoder that gives too many frames is noticed.
  std::vector<std::int16_t> theirs(ours.size() + 64, 0x1234);
  const sf_count_t read = sf_readf_short(file, theirs.data(), info.frames + 16);
  sf_close(file);
  // The read returns frames, so it is multiplied by the channels. This must hold before the resize
  // below, which would otherwise hide a wrong length.
  ASSERT_EQ(read * p.Channels, static_cast<sf_count_t>(ours.size()));
  theirs.resize(ours.size());
  EXPECT_EQ(theirs, ours);
}

// ffmpeg decodes with the multiplying rule: wrapped the same way, every block decodes to exactly
// what the library's multiplying decoder gives, which is what the encoder weighs.
TEST_P(IMASndfileInterop, FfmpegDecodesWithTheMultiplyingRule) {
  const TInterop& p = GetParam();
  const auto layout = ima_test::Layout(p.BlockBytes, p.Channels);
  const auto input = ima_test::MakeSignal(p.Signal, p.Blocks * layout.FramesPerBlock, p.Channels);
  std::vector<std::uint8_t> blocks(static_cast<std::size_t>(p.Blocks * p.BlockBytes));
  ASSERT_TRUE(imamgr::EncodeIMATrack(layout, input.data(), input.size(), blocks.data(), 4));
  const auto ours = ima_test::DecodeAll(layout, blocks, imamgr::TIMADecodeRule::Multiply);

  test_support::TempDir dir;
  const auto wav = IMAWav(layout, blocks, p.Signal.Rate);
  test_support::WriteFileBytes(dir / "ima.wav", wav.data(), wav.size());
  // The output is raw 16-bit little-endian samples with no header, so the file can be compared
  // value by value.
  const auto run = test_support::Run(
      "/usr/bin/ffmpeg", {"-v", "error", "-nostdin", "-i", (dir / "ima.wav").string(), "-f",
                          "s16le", "-c:a", "pcm_s16le", (dir / "pcm.raw").string()});
  ASSERT_EQ(run.ExitStatus, 0) << run.Stderr;
  const auto raw = test_support::ReadFileBytes(dir / "pcm.raw");
  ASSERT_EQ(raw.size(), ours.size() * 2);
  std::vector<std::int16_t> theirs(ours.size());
  for (std::size_t i = 0; i < theirs.size(); ++i) {
    // Joins two bytes, low one first: 34 12 becomes 0x1234, and the cast turns 0xfffe into -2.
    theirs[i] = static_cast<std::int16_t>(raw[2 * i] | (raw[2 * i + 1] << 8));
  }
  EXPECT_EQ(theirs, ours);
}

// The cases mix loud, quiet and abrupt signals with mono and stereo and with three block sizes.
// The small blocks, 256 bytes in mono and 512 in stereo, both hold 505 frames, so block headers
// come round about four times as often as at 2048 bytes.
INSTANTIATE_TEST_SUITE_P(
    Blocks, IMASndfileInterop,
    testing::Values(
        TInterop{"music_stereo", {"music", TSignal::Music, 220, 44100}, 2048, 2, 5},
        TInterop{"quiet_music_stereo", {"quiet", TSignal::QuietMusic, 220, 44100}, 2048, 2, 3},
        TInterop{"squares_stereo", {"square", TSignal::FullScaleSquare, 1500, 44100}, 2048, 2, 3},
        TInterop{"noise_mono", {"noise", TSignal::Noise, 0, 22050}, 2048, 1, 3},
        TInterop{"clicks_mono_small_blocks", {"clicks", TSignal::Clicks, 0, 8000}, 256, 1, 20},
        TInterop{
            "sine_stereo_small_blocks", {"sine", TSignal::FullScaleSine, 9000, 48000}, 512, 2, 10}),
    [](const testing::TestParamInfo<TInterop>& info) { return info.param.Name; });

}  // namespace
