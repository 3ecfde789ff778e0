// The two WAV headers: their fields, their limits, and libsndfile reading the files they start.
#include "unpack/wav_writer.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstring>

#include "test_support.h"
#include "wav_fixtures.h"
#include "xa_files.h"

namespace {

// Reads a little-endian value byte by byte, so the result doesn't depend on the host's byte order.
// The caller must ensure that at + 3 is inside the vector, which is why the header tests assert
// the size first.
std::uint32_t Field32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  // The top byte is cast before the shift because a uint8_t promotes to signed int, and a value of
  // 0x80 or more shifted by 24 wouldn't fit there.
  return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
         static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

std::uint32_t Field16(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return bytes[at] | bytes[at + 1] << 8;
}

std::string Tag(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return std::string(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                     bytes.begin() + static_cast<std::ptrdiff_t>(at + 4));
}

// Writes header and data to a file and opens it with libsndfile.
struct TOpened {
  // Zeroed because libsndfile expects the format field to be 0 when it opens a file for reading.
  SF_INFO Info{};
  std::vector<std::int16_t> Samples;
  bool Opened = false;
};

// Puts the data straight after the header, as the header's last field is the data chunk's size. A
// file that libsndfile rejects comes back with Opened false and no samples, so callers assert
// Opened before looking at the rest.
TOpened WriteAndOpen(const test_support::TempDir& dir, const std::vector<std::uint8_t>& header,
                     const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> file = header;
  file.insert(file.end(), data.begin(), data.end());
  test_support::WriteFileBytes(dir / "out.wav", file.data(), file.size());
  TOpened opened;
  SNDFILE* sound = sf_open((dir / "out.wav").c_str(), SFM_READ, &opened.Info);
  if (sound == nullptr) return opened;
  opened.Opened = true;
  // A frame holds one sample per channel, so the buffer needs frames times channels elements.
  opened.Samples.resize(static_cast<std::size_t>(opened.Info.frames * opened.Info.channels));
  sf_count_t got = sf_readf_short(sound, opened.Samples.data(), opened.Info.frames);
  // Cut to what was really decoded, so a short read shows up as a size mismatch instead of
  // trailing zeros.
  opened.Samples.resize(static_cast<std::size_t>(got * opened.Info.channels));
  sf_close(sound);
  return opened;
}

TEST(WavWriter, FramesPerImaAdpcmBlock) {
  // Each channel spends 4 bytes on a block header that carries one sample, and the rest holds
  // 4-bit samples: (2048 - 8) bytes give 2040 stereo frames, plus 1 is 2041.
  EXPECT_EQ(ImaAdpcmFramesPerBlock(2048, 2), 2041);
  EXPECT_EQ(ImaAdpcmFramesPerBlock(1024, 2), 1017);
  EXPECT_EQ(ImaAdpcmFramesPerBlock(256, 1), 505);
}

TEST(WavWriter, PcmHeaderFields) {
  std::vector<std::uint8_t> header;
  ASSERT_TRUE(MakePcmWavHeader(44100, 4000, header));
  ASSERT_EQ(header.size(), 44u);
  EXPECT_EQ(Tag(header, 0), "RIFF");
  // The RIFF size leaves out its own tag and size field, so it is 44 - 8 = 36 plus the data.
  EXPECT_EQ(Field32(header, 4), 36u + 4000u);
  EXPECT_EQ(Tag(header, 8), "WAVE");
  EXPECT_EQ(Tag(header, 12), "fmt ");
  EXPECT_EQ(Field32(header, 16), 16u);
  EXPECT_EQ(Field16(header, 20), 1u);
  EXPECT_EQ(Field16(header, 22), 2u);
  EXPECT_EQ(Field32(header, 24), 44100u);
  EXPECT_EQ(Field32(header, 28), 44100u * 4);
  EXPECT_EQ(Field16(header, 32), 4u);
  EXPECT_EQ(Field16(header, 34), 16u);
  EXPECT_EQ(Tag(header, 36), "data");
  EXPECT_EQ(Field32(header, 40), 4000u);
}

TEST(WavWriter, ImaAdpcmHeaderFields) {
  std::vector<std::uint8_t> header;
  ASSERT_TRUE(MakeImaAdpcmWavHeader(44902, 2048, 3, header));
  ASSERT_EQ(header.size(), 60u);
  EXPECT_EQ(Field32(header, 4), 52u + 3 * 2048);
  EXPECT_EQ(Field32(header, 16), 20u);
  EXPECT_EQ(Field16(header, 20), 0x0011u);
  EXPECT_EQ(Field16(header, 22), 2u);
  EXPECT_EQ(Field32(header, 24), 44902u);
  // Bytes per second follow from whole blocks: 44902 * 2048 / 2041 is exactly 45056, and the
  // product still fits in 32 bits.
  EXPECT_EQ(Field32(header, 28), 44902u * 2048 / 2041);
  EXPECT_EQ(Field16(header, 32), 2048u);
  EXPECT_EQ(Field16(header, 34), 4u);
  // The fmt chunk grows from 16 to 20 bytes: this 2-byte extension size and the 2-byte frames per
  // block that it announces.
  EXPECT_EQ(Field16(header, 36), 2u);
  EXPECT_EQ(Field16(header, 38), 2041u);
  EXPECT_EQ(Tag(header, 40), "fact");
  EXPECT_EQ(Field32(header, 44), 4u);
  // Counts frames, not samples summed over both channels.
  EXPECT_EQ(Field32(header, 48), 3u * 2041);
  EXPECT_EQ(Tag(header, 52), "data");
  EXPECT_EQ(Field32(header, 56), 3u * 2048);
}

TEST(WavWriter, RefusesWhatTheFormatsFieldsCannotHold) {
  std::vector<std::uint8_t> header;
  // The largest data size whose RIFF size, 36 more, still fits in 32 bits.
  const std::int64_t most = 0xFFFFFFFFll - 36;
  EXPECT_TRUE(MakePcmWavHeader(44100, most, header));
  EXPECT_FALSE(MakePcmWavHeader(44100, most + 1, header));
  EXPECT_FALSE(MakePcmWavHeader(44100, -4, header));
  // The byte rate is the limit here: 1073741823 * 4 is 4294967292, while one more gives 2^32.
  EXPECT_TRUE(MakePcmWavHeader(1073741823, 0, header));
  EXPECT_FALSE(MakePcmWavHeader(1073741824, 0, header));
  EXPECT_FALSE(MakePcmWavHeader(0, 0, header));
  EXPECT_TRUE(MakeImaAdpcmWavHeader(44902, 2048, (0xFFFFFFFFll - 52) / 2048, header));
  EXPECT_FALSE(MakeImaAdpcmWavHeader(44902, 2048, (0xFFFFFFFFll - 52) / 2048 + 1, header));
  EXPECT_FALSE(MakeImaAdpcmWavHeader(44902, 8, 1, header));
  EXPECT_FALSE(MakeImaAdpcmWavHeader(-1, 2048, 1, header));
  EXPECT_FALSE(MakeImaAdpcmWavHeader(44902, 0x10000, 1, header));  // block align is 16 bits
  EXPECT_FALSE(MakeImaAdpcmWavHeader(44902, 2048, -1, header));
  // The fact chunk's frame count (9 frames in each 16-byte block) and the byte rate are 32 bits.
  EXPECT_FALSE(MakeImaAdpcmWavHeader(44902, 16, 0x20000000, header));
  // A 9-byte block holds 2 frames, so the byte rate is 4.5 times the sample rate and overflows.
  // With 0xFFFF-byte blocks the ratio is barely above 1, so the same sample rate passes.
  EXPECT_FALSE(MakeImaAdpcmWavHeader(1073741823, 9, 1, header));
  EXPECT_TRUE(MakeImaAdpcmWavHeader(1073741823, 0xFFFF, 1, header));
}

TEST(WavWriter, LibsndfileReadsThePcmFileAsWritten) {
  test_support::TempDir dir;
  const auto samples = wav_fixtures::StereoSignal(1234, 3);
  const auto data = wav_fixtures::LittleEndianBytes(samples);
  std::vector<std::uint8_t> header;
  ASSERT_TRUE(MakePcmWavHeader(32000, static_cast<std::int64_t>(data.size()), header));
  const TOpened opened = WriteAndOpen(dir, header, data);
  ASSERT_TRUE(opened.Opened);
  EXPECT_EQ(opened.Info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  EXPECT_EQ(opened.Info.channels, 2);
  EXPECT_EQ(opened.Info.samplerate, 32000);
  // PCM is stored without loss, so the samples must match exactly, in count as well as value.
  EXPECT_EQ(opened.Samples, samples);
}

TEST(WavWriter, LibsndfileReadsTheImaAdpcmFileLikeAnyStandardOne) {
  test_support::TempDir dir;
  const auto blocks = xa_files::CompressedTrack(4, 11);
  std::vector<std::uint8_t> header;
  // The block count must agree with the 4 blocks of data made above.
  ASSERT_TRUE(MakeImaAdpcmWavHeader(44902, 2048, 4, header));
  const TOpened opened = WriteAndOpen(dir, header, blocks);
  ASSERT_TRUE(opened.Opened);
  EXPECT_EQ(opened.Info.format, SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM);
  EXPECT_EQ(opened.Info.channels, 2);
  EXPECT_EQ(opened.Info.samplerate, 44902);
  EXPECT_EQ(opened.Info.frames, 4 * 2041);

  // The tests' own writer of the same blocks gives the same samples.
  const auto reference = wav_fixtures::ImaAdpcmWav(blocks, 44902);
  test_support::WriteFileBytes(dir / "reference.wav", reference.data(), reference.size());
  int channels = 0;
  EXPECT_EQ(opened.Samples, wav_fixtures::ReadAllSamples(dir / "reference.wav", channels));
}

TEST(WavWriter, EmptyFilesOpen) {
  test_support::TempDir dir;
  std::vector<std::uint8_t> header;
  ASSERT_TRUE(MakePcmWavHeader(44100, 0, header));
  // With no data the file is the header alone, and it must still open, with zero frames.
  TOpened opened = WriteAndOpen(dir, header, {});
  ASSERT_TRUE(opened.Opened);
  EXPECT_EQ(opened.Info.frames, 0);
  ASSERT_TRUE(MakeImaAdpcmWavHeader(44902, 2048, 0, header));
  opened = WriteAndOpen(dir, header, {});
  ASSERT_TRUE(opened.Opened);
  EXPECT_EQ(opened.Info.frames, 0);
}

}  // namespace
