// Files written by the real encoders decode to what was written: the reported format, the
// exact samples and length for lossless files, the tone intact for lossy ones.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <numbers>
#include <string>
#include <thread>

#include "audiere_abi.h"
#include "decoding_support.h"
#include "fixture_writers.h"
#include "test_support.h"

namespace audiere_test {
namespace {

using test_support::TempDir;

// Gives up one reference instead of deleting, because a source can have other holders. unique_ptr
// skips its deleter on null, so s needs no check.
struct TSourceDeleter {
  void operator()(adr::SampleSource* s) const { s->unref(); }
};
using TSourcePtr = std::unique_ptr<adr::SampleSource, TSourceDeleter>;

// The caller has to take its own reference on a new source; the one taken here is what
// TSourceDeleter later gives back. A refused file yields an empty pointer, which the caller can
// test.
TSourcePtr Open(const std::filesystem::path& path) {
  adr::SampleSource* s = AdrOpenSampleSource(path.c_str(), adr::FF_AUTODETECT);
  if (s) s->ref();
  return TSourcePtr(s);
}

// The bytes a source must deliver for samples written at a given width.
std::vector<std::uint8_t> ExpectedBytes(const std::vector<std::int32_t>& samples, int format) {
  std::vector<std::uint8_t> out;
  for (std::int32_t v : samples) {
    // Samples sit in the top bits of a 32-bit word whatever their width, so the integer cases emit
    // the top bytes, lowest first: as S24, 0x12345600 gives 56 34 12. Unsigned shifts bring in
    // zeros, not sign bits.
    auto u = static_cast<std::uint32_t>(v);
    switch (format) {
      case adr::SF_U8:
        // Eight-bit output is unsigned around 128, so the sign bit is flipped: silence 0 becomes
        // 0x80, 0x7F000000 becomes 0xFF and 0x80000000 becomes 0.
        out.push_back(static_cast<std::uint8_t>((u >> 24) ^ 0x80));
        break;
      case adr::SF_S16:
        out.push_back(u >> 16);
        out.push_back(u >> 24);
        break;
      case adr::SF_S24:
        out.push_back(u >> 8);
        out.push_back(u >> 16);
        out.push_back(u >> 24);
        break;
      case adr::SF_S32:
        for (int b = 0; b < 4; ++b) out.push_back(u >> (8 * b));
        break;
      case adr::SF_F32: {
        // Dividing by 2^31 maps the range to -1 up to just below 1, so 0x40000000 becomes 0.5.
        // Quantise leaves at most 24 significant bits, so the cast does not round.
        float f = static_cast<float>(v / 2147483648.0);
        auto* p = reinterpret_cast<std::uint8_t*>(&f);
        out.insert(out.end(), p, p + 4);
        break;
      }
      case adr::SF_F64: {
        double f = v / 2147483648.0;
        auto* p = reinterpret_cast<std::uint8_t*>(&f);
        out.insert(out.end(), p, p + 8);
        break;
      }
    }
  }
  return out;
}

// Keeps only the bits a width holds, so that what is written is exactly representable.
std::vector<std::int32_t> Quantise(std::vector<std::int32_t> samples, int format) {
  // The S16 mask turns 0x12345678 into 0x12340000. Negative values move down, not towards zero: -1
  // becomes -65536. S32 and F64 take the full mask and stay as they are.
  std::uint32_t mask = format == adr::SF_U8    ? 0xFF000000u
                       : format == adr::SF_S16 ? 0xFFFF0000u
                       : format == adr::SF_S24 ? 0xFFFFFF00u
                       : format == adr::SF_F32 ? 0xFFFFFF00u  // float holds 24 bits
                                               : 0xFFFFFFFFu;
  for (auto& v : samples) v = static_cast<std::int32_t>(static_cast<std::uint32_t>(v) & mask);
  return samples;
}

// One row: what to write and the sample format the source must report for it. Expected also picks
// the mask and the byte layout, so it has to match the stored width: signed 8-bit AIFF and FLAC
// are expected as SF_U8.
struct TLosslessCase {
  const char* Name;
  int SfFormat;
  int Channels;
  int Rate;
  int Expected;  // SampleFormat
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of its
// type. Without it a failure prints the row as raw bytes.
void PrintTo(const TLosslessCase& c, std::ostream* os) {
  *os << c.Name;
}

class LosslessTest : public testing::TestWithParam<TLosslessCase> {};

TEST_P(LosslessTest, ReadsBackBitExactWithExactLength) {
  const TLosslessCase& c = GetParam();
  TempDir dir;
  // With full reads, ReadAll takes 1237, 4999 and 1237 frames and then asks for 4999 where 2534
  // are left, so a short last read is covered too.
  const int frames = 10007;
  // The samples are cut to the file's width before writing; otherwise the low bits would be lost
  // in the file and the comparison below could not be exact.
  auto samples = Quantise(MakeSignal(c.Channels, frames, c.Rate, 0.7), c.Expected);
  auto path = dir / "input.bin";  // the name says nothing: the content decides
  ASSERT_TRUE(WriteWithSndfile(path, c.SfFormat, c.Channels, c.Rate, samples));

  TSourcePtr source = Open(path);
  ASSERT_TRUE(source);
  TDecoded d = ReadAll(source.get());
  EXPECT_EQ(d.Channels, c.Channels);
  EXPECT_EQ(d.Rate, c.Rate);
  EXPECT_EQ(d.Format, c.Expected);
  EXPECT_EQ(d.Length, frames);
  EXPECT_EQ(d.FramesRead, frames);
  EXPECT_TRUE(d.Bytes == ExpectedBytes(samples, c.Expected));
}

INSTANTIATE_TEST_SUITE_P(
    Formats, LosslessTest,
    testing::Values(
        TLosslessCase{"WavU8Mono", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 1, 22050, adr::SF_U8},
        TLosslessCase{"WavS16Stereo", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, adr::SF_S16},
        TLosslessCase{"WavS16Mono", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 44100, adr::SF_S16},
        TLosslessCase{"WavS24Stereo", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, 48000, adr::SF_S24},
        TLosslessCase{"WavS32Mono", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 1, 96000, adr::SF_S32},
        TLosslessCase{"WavFloatStereo", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 44100, adr::SF_F32},
        TLosslessCase{"WavDoubleMono", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 1, 44100, adr::SF_F64},
        TLosslessCase{"WavexS16Stereo", SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, 2, 44100, adr::SF_S16},
        TLosslessCase{"AiffS16Stereo", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 2, 44100, adr::SF_S16},
        TLosslessCase{"AiffS8Stereo", SF_FORMAT_AIFF | SF_FORMAT_PCM_S8, 2, 11025, adr::SF_U8},
        TLosslessCase{"AiffS24Mono", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 1, 44100, adr::SF_S24},
        TLosslessCase{"FlacS16Stereo", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 44100, adr::SF_S16},
        TLosslessCase{"FlacS24Mono", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 1, 48000, adr::SF_S24},
        TLosslessCase{"FlacS8Stereo", SF_FORMAT_FLAC | SF_FORMAT_PCM_S8, 2, 8000, adr::SF_U8},
        TLosslessCase{"CafS16Stereo", SF_FORMAT_CAF | SF_FORMAT_PCM_16, 2, 44100, adr::SF_S16},
        TLosslessCase{"CafAlac24", SF_FORMAT_CAF | SF_FORMAT_ALAC_24, 2, 44100, adr::SF_S24},
        TLosslessCase{"W64S16Stereo", SF_FORMAT_W64 | SF_FORMAT_PCM_16, 2, 44100, adr::SF_S16},
        TLosslessCase{"Rf64S16Stereo", SF_FORMAT_RF64 | SF_FORMAT_PCM_16, 2, 44100, adr::SF_S16},
        TLosslessCase{"AuS16Mono", SF_FORMAT_AU | SF_FORMAT_PCM_16, 1, 8000, adr::SF_S16},
        TLosslessCase{"IrcamS16", SF_FORMAT_IRCAM | SF_FORMAT_PCM_16, 2, 44100, adr::SF_S16},
        TLosslessCase{"NistS16", SF_FORMAT_NIST | SF_FORMAT_PCM_16, 1, 16000, adr::SF_S16},
        TLosslessCase{"VocS16", SF_FORMAT_VOC | SF_FORMAT_PCM_16, 1, 22050, adr::SF_S16},
        TLosslessCase{"SvxS16", SF_FORMAT_SVX | SF_FORMAT_PCM_16, 1, 22050, adr::SF_S16},
        TLosslessCase{"PafS16", SF_FORMAT_PAF | SF_FORMAT_PCM_16, 2, 44100, adr::SF_S16},
        TLosslessCase{"Mat5S16", SF_FORMAT_MAT5 | SF_FORMAT_PCM_16, 2, 44100, adr::SF_S16},
        TLosslessCase{"PvfS16", SF_FORMAT_PVF | SF_FORMAT_PCM_16, 1, 8000, adr::SF_S16},
        TLosslessCase{"HtkS16", SF_FORMAT_HTK | SF_FORMAT_PCM_16, 1, 16000, adr::SF_S16},
        TLosslessCase{"AvrS16", SF_FORMAT_AVR | SF_FORMAT_PCM_16, 2, 44100, adr::SF_S16}),
    [](const testing::TestParamInfo<TLosslessCase>& info) { return std::string(info.param.Name); });

// Share of a signal's energy that lies at one frequency (Goertzel), over one channel.
double ToneShare(const std::vector<std::int16_t>& s, int channels, int channel, double frequency,
                 int rate) {
  // The recurrence constant is 2cos(w), with w the tone's angle per frame: 440 Hz at 44100 gives w
  // = 0.0627 and a constant of about 1.9961.
  double coeff = 2.0 * std::cos(2.0 * std::numbers::pi * frequency / rate);
  double q1 = 0, q2 = 0, energy = 0;
  std::size_t n = s.size() / channels;
  for (std::size_t i = 0; i < n; ++i) {
    double x = s[i * channels + channel];
    energy += x * x;
    // q1 and q2 hold the last two filter outputs for this channel, so they may shift along only
    // after q0 is formed.
    double q0 = coeff * q1 - q2 + x;
    q2 = q1;
    q1 = q0;
  }
  double power = q1 * q1 + q2 * q2 - coeff * q1 * q2;
  // A pure tone of amplitude A has power (A*n/2)^2 and energy n*A^2/2, so the result is 1. Silence
  // or an empty signal has zero energy and returns 0 instead of dividing by zero.
  return energy > 0 ? 2.0 * power / (static_cast<double>(n) * energy) : 0.0;
}

// One row of the lossy table. SfFormat 0 selects the Speex writer, which is what SpeexMode is for.
// Rate and DecodedRate can differ: Opus written at 16000 is reported at 48000.
struct TLossyCase {
  const char* Name;
  int SfFormat;  // 0: Ogg Speex through libspeex
  int Channels;
  int Rate;          // written
  int DecodedRate;   // reported
  bool ExactLength;  // the container carries the exact count
  int SpeexMode;
  bool IntensityStereo = false;  // one mixed signal with a balance: both tones in both channels
};

void PrintTo(const TLossyCase& c, std::ostream* os) {
  *os << c.Name;
}

class LossyTest : public testing::TestWithParam<TLossyCase> {};

TEST_P(LossyTest, ReadsItsLengthWithTheToneIntact) {
  const TLossyCase& c = GetParam();
  TempDir dir;
  const int frames = c.Rate;  // one second
  auto samples = MakeSignal(c.Channels, frames, c.Rate, 0.5);
  auto path = dir / "input.wav";  // a misleading name on purpose
  if (c.SfFormat != 0) {
    ASSERT_TRUE(WriteWithSndfile(path, c.SfFormat, c.Channels, c.Rate, samples));
  } else {
    std::vector<std::int16_t> s16(samples.size());
    for (std::size_t i = 0; i < s16.size(); ++i)
      s16[i] = static_cast<std::int16_t>(samples[i] >> 16);
    ASSERT_TRUE(WriteOggSpeex(path, c.SpeexMode, c.Channels, s16));
  }

  TSourcePtr source = Open(path);
  ASSERT_TRUE(source);
  TDecoded d = ReadAll(source.get());
  EXPECT_EQ(d.Channels, c.Channels);
  EXPECT_EQ(d.Rate, c.DecodedRate);
  EXPECT_EQ(d.Format, adr::SF_S16);
  EXPECT_EQ(d.FramesRead, d.Length);
  // Converts the written frame count to the decoded rate: 16000 frames at 16000 become 48000 at
  // 48000. The cast comes first because 48000 * 48000 is 2304000000, more than a 32-bit int holds.
  std::int64_t expected = static_cast<std::int64_t>(frames) * c.DecodedRate / c.Rate;
  if (c.ExactLength) {
    EXPECT_EQ(d.Length, expected);
  } else {  // a codec frame of padding at most
    // Block codecs may lengthen the audio to fill their last block but must not shorten it. The
    // 8000-frame GSM row may therefore report 8000 to 10304 frames.
    EXPECT_GE(d.Length, expected);
    EXPECT_LE(d.Length, expected + 2304);
  }
  auto s = AsS16(d);
  for (int ch = 0; ch < c.Channels; ++ch) {
    double share = ToneShare(s, c.Channels, ch, 440.0 * (ch + 1), d.Rate);
    // Adds the other channel's tone: 880 Hz for channel 0 and 440 Hz for channel 1. The formula
    // works for two channels only.
    if (c.IntensityStereo) share += ToneShare(s, c.Channels, ch, 440.0 * (2 - ch), d.Rate);
    EXPECT_GT(share, 0.8) << "channel " << ch;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, LossyTest,
    testing::Values(
        TLossyCase{"WavImaAdpcm", SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, 2, 44100, 44100, false, 0},
        TLossyCase{"WavMsAdpcm", SF_FORMAT_WAV | SF_FORMAT_MS_ADPCM, 2, 44100, 44100, false, 0},
        TLossyCase{"WavGsm", SF_FORMAT_WAV | SF_FORMAT_GSM610, 1, 8000, 8000, false, 0},
        TLossyCase{"WavG721", SF_FORMAT_WAV | SF_FORMAT_G721_32, 1, 8000, 8000, false, 0},
        TLossyCase{"WavUlaw", SF_FORMAT_WAV | SF_FORMAT_ULAW, 2, 8000, 8000, true, 0},
        TLossyCase{"WavAlaw", SF_FORMAT_WAV | SF_FORMAT_ALAW, 1, 8000, 8000, true, 0},
        TLossyCase{"WveAlaw", SF_FORMAT_WVE | SF_FORMAT_ALAW, 1, 8000, 8000, true, 0},
        TLossyCase{"AiffImaAdpcm", SF_FORMAT_AIFF | SF_FORMAT_IMA_ADPCM, 1, 22050, 22050, false, 0},
        TLossyCase{"OggVorbisStereo", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 2, 44100, 44100, true, 0},
        TLossyCase{"OggVorbisMono", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 1, 22050, 22050, true, 0},
        TLossyCase{"OggOpusStereo", SF_FORMAT_OGG | SF_FORMAT_OPUS, 2, 48000, 48000, true, 0},
        TLossyCase{"OggOpusMonoAt16k", SF_FORMAT_OGG | SF_FORMAT_OPUS, 1, 16000, 48000, true, 0},
        TLossyCase{"Mp3Stereo", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 2, 44100, 44100, true,
                   0},
        TLossyCase{"Mp3Mono", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 1, 22050, 22050, true, 0},
        TLossyCase{"SpeexNarrowMono", 0, 1, 8000, 8000, true, 0},
        TLossyCase{"SpeexWideStereo", 0, 2, 16000, 16000, true, 1, true},
        TLossyCase{"SpeexUltraWideMono", 0, 1, 32000, 32000, true, 2}),
    [](const testing::TestParamInfo<TLossyCase>& info) { return std::string(info.param.Name); });

// Lossy decoders overshoot on a full-scale square wave; the overshoot must clip, not wrap to
// the other sign.
TEST(LossyClipping, LoudPeaksClampInsteadOfWrapping) {
  struct TCase {
    const char* Name;
    int SfFormat;
  };
  for (TCase c : {TCase{"vorbis", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
                  TCase{"opus", SF_FORMAT_OGG | SF_FORMAT_OPUS},
                  TCase{"mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III}}) {
    SCOPED_TRACE(c.Name);
    TempDir dir;
    const int rate = 48000, frames = 48000;
    std::vector<std::int32_t> square(frames);
    // 240 frames up and 240 down make a 100 Hz square wave at 48000. The low level is -2147483647,
    // so both halves are equally large.
    for (int i = 0; i < frames; ++i) square[i] = (i / 240) % 2 ? -2147483647 : 2147483647;
    ASSERT_TRUE(WriteWithSndfile(dir / "loud", c.SfFormat, 1, rate, square));
    TSourcePtr source = Open(dir / "loud");
    ASSERT_TRUE(source);
    auto s = AsS16(ReadAll(source.get()));
    // The decoders trim their delay, so the square's edges stay at multiples of 240; a jump
    // across the whole range anywhere else is a wrapped sample.
    int wrapped = 0, peaks = 0;
    for (std::size_t i = 1; i < s.size(); ++i) {
      if (s[i] == 32767 || s[i] == -32768) ++peaks;
      // Real edges cross the whole range too, so phases 0 to 11 and 229 to 239, on either side of
      // a multiple of 240, are left out of the count.
      std::size_t phase = i % 240;
      bool near_edge = phase < 12 || phase > 228;
      // A wrap from 32767 to -32768 is a step of 65535, while codec ripple within a half-wave is
      // expected to stay below 40000.
      if (!near_edge && std::abs(static_cast<int>(s[i]) - static_cast<int>(s[i - 1])) > 40000) {
        ++wrapped;
      }
    }
    // Without a peak at the limit nothing would have needed clamping, and a count of zero wraps
    // would prove nothing.
    EXPECT_GT(peaks, 0);
    EXPECT_EQ(wrapped, 0);
  }
}

// A tick at 125 BPM lasts 2.5 / 125 = 0.02 s, so eight rows of six ticks take 0.96 s, or 42336
// frames at 44100. The length check below allows 2000 frames either way.
TEST(ModuleDecoding, RendersStereo44100WithCountedLengthAndTheSameEachTime) {
  TempDir dir;
  auto mod = MakeModule();
  test_support::WriteFileBytes(dir / "song.bin", mod.data(), mod.size());
  TSourcePtr first = Open(dir / "song.bin");
  ASSERT_TRUE(first);
  TDecoded a = ReadAll(first.get());
  EXPECT_EQ(a.Channels, 2);
  EXPECT_EQ(a.Rate, 44100);
  EXPECT_EQ(a.Format, adr::SF_S16);
  EXPECT_EQ(a.FramesRead, a.Length);
  // Eight rows at speed 6 and 125 BPM: 0.96 s.
  EXPECT_NEAR(a.Length, 42336, 2000);
  auto s = AsS16(a);
  int loud = 0;
  for (auto v : s) loud += std::abs(v) > 1000;
  EXPECT_GT(loud, static_cast<int>(s.size() / 4));
  TSourcePtr second = Open(dir / "song.bin");
  ASSERT_TRUE(second);
  TDecoded b = ReadAll(second.get());
  EXPECT_EQ(a.Length, b.Length);
  EXPECT_TRUE(a.Bytes == b.Bytes);  // no dither: two renders agree
  // Rewinds a source that has been played to its end. The full comparison shows that the player's
  // state starts over, not just the position.
  first->reset();
  TDecoded again = ReadAll(first.get());
  EXPECT_TRUE(again.Bytes == a.Bytes);
}

// Seeking lands on the same frames a straight read gives.
TEST(Seeking, SetPositionMatchesStraightRead) {
  for (int sf_format : {SF_FORMAT_WAV | SF_FORMAT_PCM_16, SF_FORMAT_FLAC | SF_FORMAT_PCM_16,
                        SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM}) {
    SCOPED_TRACE(sf_format);
    TempDir dir;
    ASSERT_TRUE(WriteWithSndfile(dir / "a", sf_format, 2, 44100, MakeSignal(2, 20000, 44100, 0.5)));
    TSourcePtr source = Open(dir / "a");
    ASSERT_TRUE(source);
    EXPECT_TRUE(source->isSeekable());
    TDecoded all = ReadAll(source.get());
    EXPECT_EQ(source->getPosition(), all.Length);
    source->setPosition(12345);
    EXPECT_EQ(source->getPosition(), 12345);
    // Four bytes a frame: two channels of 16 bits. Frame 12345 therefore starts at byte 49380 of
    // the straight read.
    std::vector<std::uint8_t> tail(4 * 100);
    ASSERT_EQ(source->read(100, tail.data()), 100);
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), all.Bytes.begin() + 12345 * 4));
    source->reset();
    EXPECT_EQ(source->getPosition(), 0);
  }
}

// A source over a pipe reads forward once: its bytes are given back as they are decoded, so it
// is not seekable. It moves forward by decoding; a move back ends it, with nothing more to read
// rather than frames other than the ones asked for.
TEST(Seeking, APipedSourceReadsForwardOnce) {
  std::signal(SIGPIPE, SIG_IGN);  // a writer whose reader refused the pipe must not end the test
  for (int sf_format : {SF_FORMAT_WAV | SF_FORMAT_PCM_16, SF_FORMAT_FLAC | SF_FORMAT_PCM_16}) {
    SCOPED_TRACE(sf_format);
    TempDir dir;
    // Some MiB, so that bytes are given back while it is read.
    ASSERT_TRUE(
        WriteWithSndfile(dir / "a", sf_format, 2, 44100, MakeSignal(2, 800000, 44100, 0.5)));
    // The temporary source lives to the end of the full expression, so it outlasts ReadAll. Both
    // piped runs are compared with this result.
    const TDecoded file = ReadAll(Open(dir / "a").get());
    const std::vector<std::uint8_t> bytes = test_support::ReadFileBytes(dir / "a");
    for (bool skip : {false, true}) {
      SCOPED_TRACE(skip ? "forward by setPosition" : "read through");
      int fds[2];
      ASSERT_EQ(pipe(fds), 0);
      // A pipe normally buffers far less than these roughly 3.2 million bytes, so writing them
      // from the test's own thread would block before a reader exists.
      std::thread writer([&] {
        for (std::size_t done = 0; done < bytes.size();) {
          // write may accept just part of the buffer, so the loop goes on from done. An error,
          // such as EPIPE once no reader is left, ends it.
          ssize_t n = write(fds[1], bytes.data() + done, bytes.size() - done);
          if (n <= 0) break;
          done += static_cast<std::size_t>(n);
        }
        close(fds[1]);
      });
      TSourcePtr source = Open("/dev/fd/" + std::to_string(fds[0]));
      // From here only what the source holds open keeps the pipe readable. If opening failed, the
      // writer's write fails and join returns instead of waiting forever.
      close(fds[0]);
      // Joined before the ASSERT, because leaving the scope with a joinable thread calls
      // std::terminate. No read call has been made yet, so the source must take in the bytes on
      // its own for the writer to finish.
      writer.join();
      ASSERT_TRUE(source);
      EXPECT_FALSE(source->isSeekable());
      EXPECT_EQ(source->getLength(), file.Length);
      source->reset();  // at the start already: it changes nothing
      if (skip) {
        source->setPosition(600000);
        EXPECT_EQ(source->getPosition(), 600000);
        std::vector<std::uint8_t> piece(4 * 100);
        ASSERT_EQ(source->read(100, piece.data()), 100);
        EXPECT_TRUE(std::equal(piece.begin(), piece.end(), file.Bytes.begin() + 600000 * 4));
      } else {
        EXPECT_TRUE(ReadAll(source.get()).Bytes == file.Bytes);
      }
      // The position is now 600100 or the end, so this is a move back. It ends the source: the
      // position becomes the length and further reads give 0, also after setPosition(0).
      source->reset();
      EXPECT_EQ(source->getPosition(), file.Length);
      std::vector<std::uint8_t> more(4 * 100);
      EXPECT_EQ(source->read(100, more.data()), 0);
      source->setPosition(0);
      EXPECT_EQ(source->read(100, more.data()), 0);
    }
  }
}

}  // namespace
}  // namespace audiere_test
