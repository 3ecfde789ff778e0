// Every format the library opens delivers the frames its reference decoder delivers: the same
// count, the same first and last frames, in between nothing shifted. Speex, whose reference
// output is the encoder's input, is held to that input's alignment; lossless Ogg FLAC to the
// samples written. The table of what was compared is in docs/decoding-audit.md.
#include <gtest/gtest.h>
#include <libopenmpt/libopenmpt.h>
#include <mpg123.h>
#include <opus/opusfile.h>
#include <sndfile.h>
#include <vorbis/vorbisfile.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <string>

#include "audiere_abi.h"
#include "decoding_support.h"
#include "fixture_writers.h"
#include "mpeg_fixtures.h"
#include "ogg_flac_writer.h"
#include "test_support.h"

namespace audiere_test {
namespace {

using test_support::TempDir;

// What a reference decoder delivers: interleaved 16-bit samples.
struct TReference {
  std::int32_t Channels = 0;
  std::vector<std::int16_t> Samples;
  std::int64_t Frames() const { return Channels ? Samples.size() / Channels : 0; }
};

bool SndfileReference(const std::filesystem::path& path, TReference& out) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (!file) return false;
  out.Channels = info.channels;
  std::vector<short> chunk(4096 * static_cast<std::size_t>(info.channels));
  for (;;) {
    sf_count_t got = sf_readf_short(file, chunk.data(), 4096);
    if (got <= 0) break;
    out.Samples.insert(out.Samples.end(), chunk.begin(), chunk.begin() + got * info.channels);
  }
  sf_close(file);
  return true;
}

// mpg123's own gapless decoding, 16-bit at the stream's rate.
bool Mpg123Reference(const std::filesystem::path& path, TReference& out) {
  // The plain C decoder, as the backend asks for (backend_mpg123.cpp).
  mpg123_handle* handle = mpg123_new("generic", nullptr);
  if (!handle) return false;
  mpg123_param(handle, MPG123_ADD_FLAGS, MPG123_GAPLESS | MPG123_QUIET, 0.0);
  long rate = 0;
  int channels = 0, encoding = 0;
  bool ok = mpg123_open(handle, path.c_str()) == MPG123_OK &&
            mpg123_getformat(handle, &rate, &channels, &encoding) == MPG123_OK;
  if (ok) {
    mpg123_format_none(handle);
    ok = mpg123_format(handle, rate, channels, MPG123_ENC_SIGNED_16) == MPG123_OK;
  }
  out.Channels = channels;
  std::vector<unsigned char> chunk(65536);
  while (ok) {
    size_t done = 0;
    int result = mpg123_read(handle, chunk.data(), chunk.size(), &done);
    const auto* s = reinterpret_cast<const std::int16_t*>(chunk.data());
    out.Samples.insert(out.Samples.end(), s, s + done / 2);
    if (result == MPG123_DONE) break;
    if (result != MPG123_OK && result != MPG123_NEW_FORMAT) ok = false;
  }
  mpg123_close(handle);
  mpg123_delete(handle);
  return ok;
}

// vorbisfile's own 16-bit reader (rounds, clips, no dither).
bool VorbisfileReference(const std::filesystem::path& path, TReference& out) {
  OggVorbis_File file;
  if (ov_fopen(path.c_str(), &file) != 0) return false;
  out.Channels = ov_info(&file, -1)->channels;
  std::vector<char> chunk(65536);
  for (;;) {
    int link = 0;
    long got = ov_read(&file, chunk.data(), static_cast<int>(chunk.size()), 0, 2, 1, &link);
    if (got == OV_HOLE) continue;
    if (got <= 0) break;
    const auto* s = reinterpret_cast<const std::int16_t*>(chunk.data());
    out.Samples.insert(out.Samples.end(), s, s + got / 2);
  }
  ov_clear(&file);
  return true;
}

// opusfile with its pre-skip and end trim; its float output (its 16-bit reader dithers).
bool OpusfileReference(const std::filesystem::path& path, TReference& out) {
  int error = 0;
  OggOpusFile* file = op_open_file(path.c_str(), &error);
  if (!file) return false;
  out.Channels = op_channel_count(file, -1);
  std::vector<float> chunk(5760 * 8);
  for (;;) {
    int got = op_read_float(file, chunk.data(), static_cast<int>(chunk.size()), nullptr);
    if (got == OP_HOLE) continue;
    if (got <= 0) break;
    for (int i = 0; i < got * out.Channels; ++i) {
      float v = std::clamp(chunk[i] * 32768.0f, -32768.0f, 32767.0f);
      out.Samples.push_back(static_cast<std::int16_t>(std::lround(v)));
    }
  }
  op_free(file);
  return true;
}

// libopenmpt's render at 44100 Hz stereo, subsong 0 once, without dither.
bool OpenmptReference(const std::filesystem::path& path, TReference& out) {
  std::vector<std::uint8_t> bytes = test_support::ReadFileBytes(path);
  const openmpt_module_initial_ctl ctls[] = {
      {"play.at_end", "stop"}, {"dither", "0"}, {nullptr, nullptr}};
  openmpt_module* mod = openmpt_module_create_from_memory2(
      bytes.data(), bytes.size(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, ctls);
  if (!mod) return false;
  openmpt_module_select_subsong(mod, 0);
  openmpt_module_set_repeat_count(mod, 0);
  out.Channels = 2;
  std::vector<std::int16_t> chunk(2 * 4096);
  for (;;) {
    size_t got = openmpt_module_read_interleaved_stereo(mod, 44100, 4096, chunk.data());
    if (got == 0) break;
    out.Samples.insert(out.Samples.end(), chunk.begin(), chunk.begin() + 2 * got);
  }
  openmpt_module_destroy(mod);
  return true;
}

using TMake = std::function<bool(const TempDir&, const std::filesystem::path&)>;
using TDecodeReference = std::function<bool(const std::filesystem::path&, TReference&)>;

TMake Sndfile(int format, int channels, int rate) {
  return [=](const TempDir&, const std::filesystem::path& p) {
    return WriteWithSndfile(p, format, channels, rate, MakeSignal(channels, rate, rate, 0.5));
  };
}

// Half a second encoded by ffmpeg with the given output arguments.
TMake Ffmpeg(int channels, int rate, std::vector<std::string> args) {
  return [=](const TempDir&, const std::filesystem::path& p) {
    return EncodeWithFfmpeg(p, channels, rate, rate / 2, args);
  };
}

TMake LayerOne(int channels, int rate) {
  return [=](const TempDir&, const std::filesystem::path& p) {
    const std::vector<std::uint8_t> bytes = MakeLayerOne(channels, rate, 120);
    test_support::WriteFileBytes(p, bytes.data(), bytes.size());
    return true;
  };
}

// oggenc's own encoding of a WAV file written with libsndfile (libvorbisenc leaks a setup when
// libsndfile encodes more than two channels in the test's process).
TMake Oggenc(int channels, int rate) {
  return [=](const TempDir& dir, const std::filesystem::path& p) {
    const auto wav = dir / "oggenc-input.wav";
    return WriteWithSndfile(wav, SF_FORMAT_WAV | SF_FORMAT_PCM_16, channels, rate,
                            MakeSignal(channels, rate, rate, 0.5)) &&
           test_support::Run("/usr/bin/oggenc", {"-Q", "-o", p.string(), wav.string()})
                   .ExitStatus == 0;
  };
}

struct TAuditCase {
  const char* Name;
  TMake Make;
  TDecodeReference Reference;
  int Tolerance;  // largest difference in a 16-bit sample: rounding of a float decoder
};

void PrintTo(const TAuditCase& c, std::ostream* os) {
  *os << c.Name;
}

const TAuditCase kAuditCases[] = {
    {"WavPcm16", Sndfile(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100), SndfileReference, 0},
    {"WavImaAdpcm", Sndfile(SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, 2, 44100), SndfileReference, 0},
    {"WavMsAdpcm", Sndfile(SF_FORMAT_WAV | SF_FORMAT_MS_ADPCM, 2, 44100), SndfileReference, 0},
    {"WavGsm610", Sndfile(SF_FORMAT_WAV | SF_FORMAT_GSM610, 1, 8000), SndfileReference, 0},
    {"WavG721", Sndfile(SF_FORMAT_WAV | SF_FORMAT_G721_32, 1, 8000), SndfileReference, 0},
    {"WavUlaw", Sndfile(SF_FORMAT_WAV | SF_FORMAT_ULAW, 2, 8000), SndfileReference, 0},
    {"WavAlaw", Sndfile(SF_FORMAT_WAV | SF_FORMAT_ALAW, 1, 8000), SndfileReference, 0},
    {"AiffImaAdpcm", Sndfile(SF_FORMAT_AIFF | SF_FORMAT_IMA_ADPCM, 1, 22050), SndfileReference, 0},
    {"FlacPcm16", Sndfile(SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 44100), SndfileReference, 0},
    {"CafAlac16", Sndfile(SF_FORMAT_CAF | SF_FORMAT_ALAC_16, 2, 44100), SndfileReference, 0},
    {"AiffDwvw16", Sndfile(SF_FORMAT_AIFF | SF_FORMAT_DWVW_16, 1, 44100), SndfileReference, 0},
    {"VocPcm16", Sndfile(SF_FORMAT_VOC | SF_FORMAT_PCM_16, 1, 22050), SndfileReference, 0},
    {"Mp3Stereo", Sndfile(SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 2, 44100), Mpg123Reference, 0},
    {"Mp3Mono22050", Sndfile(SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 1, 22050), Mpg123Reference,
     0},
    // MPEG audio of every layer and version: layer I by hand, layer II by ffmpeg's encoder,
    // layer III by LAME at MPEG-1, 2 and 2.5 rates, VBR with a Xing frame, CBR with an Info
    // frame or none, after an ID3v2 tag (ffmpeg's muxer writes one) and before an ID3v1 tag.
    {"Mp1Stereo44100", LayerOne(2, 44100), Mpg123Reference, 0},
    {"Mp1Mono32000", LayerOne(1, 32000), Mpg123Reference, 0},
    {"Mp1Mpeg2Stereo24000", LayerOne(2, 24000), Mpg123Reference, 0},
    {"Mp2Stereo48000", Ffmpeg(2, 48000, {"-c:a", "mp2", "-b:a", "192k", "-f", "mp2"}),
     Mpg123Reference, 0},
    {"Mp2Mpeg2Mono22050", Ffmpeg(1, 22050, {"-c:a", "mp2", "-b:a", "64k", "-f", "mp2"}),
     Mpg123Reference, 0},
    {"Mp3Mpeg1MonoVbr", Ffmpeg(1, 32000, {"-c:a", "libmp3lame", "-q:a", "4", "-f", "mp3"}),
     Mpg123Reference, 0},
    {"Mp3Mpeg1StereoNoInfoFrame",
     Ffmpeg(2, 48000, {"-c:a", "libmp3lame", "-b:a", "160k", "-write_xing", "0", "-f", "mp3"}),
     Mpg123Reference, 0},
    {"Mp3Mpeg2StereoCbr", Ffmpeg(2, 24000, {"-c:a", "libmp3lame", "-b:a", "64k", "-f", "mp3"}),
     Mpg123Reference, 0},
    {"Mp3Mpeg2MonoVbrId3v1",
     Ffmpeg(1, 16000, {"-c:a", "libmp3lame", "-q:a", "6", "-write_id3v1", "1", "-f", "mp3"}),
     Mpg123Reference, 0},
    {"Mp3Mpeg25Mono8000", Ffmpeg(1, 8000, {"-c:a", "libmp3lame", "-q:a", "5", "-f", "mp3"}),
     Mpg123Reference, 0},
    {"Mp3Mpeg25Stereo11025",
     Ffmpeg(2, 11025, {"-c:a", "libmp3lame", "-b:a", "32k", "-id3v2_version", "0", "-f", "mp3"}),
     Mpg123Reference, 0},
    {"OggVorbisStereo", Sndfile(SF_FORMAT_OGG | SF_FORMAT_VORBIS, 2, 44100), VorbisfileReference,
     1},
    {"OggVorbisMono", Sndfile(SF_FORMAT_OGG | SF_FORMAT_VORBIS, 1, 22050), VorbisfileReference, 1},
    {"OggOpusStereo", Sndfile(SF_FORMAT_OGG | SF_FORMAT_OPUS, 2, 48000), OpusfileReference, 1},
    {"OggOpusMono", Sndfile(SF_FORMAT_OGG | SF_FORMAT_OPUS, 1, 16000), OpusfileReference, 1},
    // More channels than the tool takes: the library decodes them all, in their order.
    {"OggVorbisSixChannelsByOggenc", Oggenc(6, 48000), VorbisfileReference, 1},
    {"OggOpusSixChannels", Sndfile(SF_FORMAT_OGG | SF_FORMAT_OPUS, 6, 48000), OpusfileReference, 1},
    {"OggVorbis8000Mono", Sndfile(SF_FORMAT_OGG | SF_FORMAT_VORBIS, 1, 8000), VorbisfileReference,
     1},
    {"Module",
     [](const TempDir&, const std::filesystem::path& p) {
       auto mod = MakeModule();
       test_support::WriteFileBytes(p, mod.data(), mod.size());
       return true;
     },
     OpenmptReference, 0},
};

class ReferenceDecoderTest : public testing::TestWithParam<TAuditCase> {};

TEST_P(ReferenceDecoderTest, SameFrameCountAndFrames) {
  const TAuditCase& c = GetParam();
  TempDir dir;
  auto path = dir / "input.bin";
  ASSERT_TRUE(c.Make(dir, path));
  TReference reference;
  ASSERT_TRUE(c.Reference(path, reference));
  ASSERT_GT(reference.Frames(), 0);

  adr::SampleSource* source = AdrOpenSampleSource(path.c_str(), adr::FF_AUTODETECT);
  ASSERT_NE(source, nullptr);
  source->ref();
  TDecoded d = ReadAll(source);
  source->unref();
  ASSERT_EQ(d.Format, adr::SF_S16);
  ASSERT_EQ(d.Channels, reference.Channels);
  EXPECT_EQ(d.Length, reference.Frames());
  EXPECT_EQ(d.FramesRead, reference.Frames());
  std::vector<std::int16_t> ours = AsS16(d);
  std::size_t n = std::min(ours.size(), reference.Samples.size());
  std::size_t first_off = n, last_off = n, off = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (std::abs(ours[i] - reference.Samples[i]) > c.Tolerance) {
      if (first_off == n) first_off = i;
      last_off = i;
      ++off;
    }
  }
  EXPECT_EQ(off, 0u) << "first differing sample " << first_off << ", last " << last_off << ", of "
                     << n;
  // The first and the last frame, named on their own.
  ASSERT_GT(n, static_cast<std::size_t>(2 * d.Channels));
  for (int ch = 0; ch < d.Channels; ++ch) {
    EXPECT_NEAR(ours[ch], reference.Samples[ch], c.Tolerance) << "first frame";
    EXPECT_NEAR(ours[n - d.Channels + ch], reference.Samples[n - d.Channels + ch], c.Tolerance)
        << "last frame";
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, ReferenceDecoderTest, testing::ValuesIn(kAuditCases),
                         [](const testing::TestParamInfo<TAuditCase>& info) {
                           return std::string(info.param.Name);
                         });

// FLAC in Ogg, written by ffmpeg and by libFLAC, reads back bit-exact at its own width.
struct TOggFlacCase {
  const char* Name;
  int Channels;
  int Rate;
  int Bits;
  bool ByFfmpeg;  // else libFLAC's encoder
  int Expected;
};

void PrintTo(const TOggFlacCase& c, std::ostream* os) {
  *os << c.Name;
}

class OggFlacTest : public testing::TestWithParam<TOggFlacCase> {};

TEST_P(OggFlacTest, ReadsBackBitExact) {
  const TOggFlacCase& c = GetParam();
  TempDir dir;
  const int frames = 30011;
  const std::uint32_t mask = ~0u << (32 - c.Bits);
  std::vector<std::int32_t> samples = MakeSignal(c.Channels, frames, c.Rate, 0.7);
  for (auto& v : samples) v = static_cast<std::int32_t>(static_cast<std::uint32_t>(v) & mask);
  auto path = dir / "out.oga";
  if (c.ByFfmpeg) {
    int subtype = c.Bits == 16 ? SF_FORMAT_PCM_16 : SF_FORMAT_PCM_24;
    ASSERT_TRUE(
        WriteWithSndfile(dir / "in.wav", SF_FORMAT_WAV | subtype, c.Channels, c.Rate, samples));
    auto run = test_support::Run(
        "/usr/bin/ffmpeg",
        {"-v", "error", "-i", (dir / "in.wav").string(), "-c:a", "flac", "-sample_fmt",
         c.Bits == 16 ? "s16" : "s32", "-f", "ogg", path.string()});
    ASSERT_EQ(run.ExitStatus, 0) << run.Stderr;
  } else {
    std::vector<std::int32_t> right(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) right[i] = samples[i] >> (32 - c.Bits);
    ASSERT_TRUE(WriteOggFlac(path, c.Channels, c.Rate, c.Bits, right));
  }

  adr::SampleSource* source = AdrOpenSampleSource(path.c_str(), adr::FF_AUTODETECT);
  ASSERT_NE(source, nullptr);
  source->ref();
  TDecoded d = ReadAll(source);
  EXPECT_EQ(d.Channels, c.Channels);
  EXPECT_EQ(d.Rate, c.Rate);
  EXPECT_EQ(d.Format, c.Expected);
  EXPECT_EQ(d.Length, frames);
  EXPECT_EQ(d.FramesRead, frames);
  std::vector<std::uint8_t> expected;
  const int bytes = AdrGetSampleSize(c.Expected);
  for (std::int32_t v : samples) {
    auto u = static_cast<std::uint32_t>(v);
    if (c.Expected == adr::SF_U8) u ^= 0x80000000u;
    for (int b = 4 - bytes; b < 4; ++b) expected.push_back(static_cast<std::uint8_t>(u >> (8 * b)));
  }
  EXPECT_TRUE(d.Bytes == expected);
  // Seeking lands where a straight read does.
  const std::size_t frame_bytes = static_cast<std::size_t>(c.Channels) * bytes;
  source->setPosition(12345);
  std::vector<std::uint8_t> piece(100 * frame_bytes);
  ASSERT_EQ(source->read(100, piece.data()), 100);
  EXPECT_TRUE(std::equal(piece.begin(), piece.end(),
                         d.Bytes.begin() + static_cast<std::ptrdiff_t>(12345 * frame_bytes)));
  source->unref();
}

INSTANTIATE_TEST_SUITE_P(
    Widths, OggFlacTest,
    testing::Values(TOggFlacCase{"FfmpegStereo16", 2, 44100, 16, true, adr::SF_S16},
                    TOggFlacCase{"FfmpegMono24", 1, 48000, 24, true, adr::SF_S24},
                    TOggFlacCase{"LibflacStereo16", 2, 44100, 16, false, adr::SF_S16},
                    TOggFlacCase{"LibflacMono8", 1, 22050, 8, false, adr::SF_U8},
                    TOggFlacCase{"LibflacStereo24", 2, 96000, 24, false, adr::SF_S24}),
    [](const testing::TestParamInfo<TOggFlacCase>& info) { return std::string(info.param.Name); });

// Ogg Speex lines up with the signal that was encoded, sample for sample, and ends where it
// ended: the encoder's and the decoder's delays are dropped and the last granule ends it.
struct TSpeexCase {
  const char* Name;
  int Mode;
  int Channels;
  int Frames;
  int FramesPerPacket;
};

void PrintTo(const TSpeexCase& c, std::ostream* os) {
  *os << c.Name;
}

// A chirp under a slow swell: no period, so the cross-correlation has one clear peak.
std::vector<std::int16_t> Chirp(int channels, int frames, int rate) {
  std::vector<std::int16_t> s(static_cast<std::size_t>(channels) * frames);
  double seconds = static_cast<double>(frames) / rate;
  double top = std::min(3500.0, rate * 0.4);
  for (int i = 0; i < frames; ++i) {
    double t = static_cast<double>(i) / rate;
    double phase = 2.0 * std::numbers::pi * (200.0 * t + (top - 200.0) * t * t / (2.0 * seconds));
    double swell = 0.5 + 0.5 * std::sin(2.0 * std::numbers::pi * 1.5 * t);
    for (int c = 0; c < channels; ++c) {
      s[static_cast<std::size_t>(i) * channels + c] =
          static_cast<std::int16_t>(12000.0 * swell * std::sin(phase + c));
    }
  }
  return s;
}

// The lag (decoded index minus input index) with the largest correlation of the channels'
// sum, within max_lag.
int BestLag(const std::vector<std::int16_t>& input, const std::vector<std::int16_t>& decoded,
            int channels, int max_lag) {
  auto mono = [channels](const std::vector<std::int16_t>& s) {
    std::vector<double> m(s.size() / channels);
    for (std::size_t i = 0; i < m.size(); ++i) {
      for (int c = 0; c < channels; ++c) m[i] += s[i * channels + c];
    }
    return m;
  };
  std::vector<double> a = mono(input), b = mono(decoded);
  int best = 0;
  double best_value = -1e300;
  for (int lag = -max_lag; lag <= max_lag; ++lag) {
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
      std::int64_t j = static_cast<std::int64_t>(i) + lag;
      if (j >= 0 && j < static_cast<std::int64_t>(b.size())) sum += a[i] * b[j];
    }
    if (sum > best_value) {
      best_value = sum;
      best = lag;
    }
  }
  return best;
}

class SpeexAlignmentTest : public testing::TestWithParam<TSpeexCase> {};

TEST_P(SpeexAlignmentTest, LinesUpWithTheInputAndEndsWithIt) {
  const TSpeexCase& c = GetParam();
  TempDir dir;
  const int rate = 8000 << c.Mode;
  std::vector<std::int16_t> input = Chirp(c.Channels, c.Frames, rate);
  ASSERT_TRUE(WriteOggSpeex(dir / "in.spx", c.Mode, c.Channels, input, c.FramesPerPacket));
  adr::SampleSource* source = AdrOpenSampleSource((dir / "in.spx").c_str(), adr::FF_AUTODETECT);
  ASSERT_NE(source, nullptr);
  source->ref();
  TDecoded d = ReadAll(source);
  source->unref();
  EXPECT_EQ(d.Rate, rate);
  EXPECT_EQ(d.Channels, c.Channels);
  EXPECT_EQ(d.Length, c.Frames);
  EXPECT_EQ(d.FramesRead, c.Frames);
  EXPECT_EQ(BestLag(input, AsS16(d), c.Channels, 800), 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, SpeexAlignmentTest,
                         testing::Values(TSpeexCase{"NarrowMono", 0, 1, 12000, 1},
                                         TSpeexCase{"NarrowStereo", 0, 2, 12000, 1},
                                         TSpeexCase{"WideMono", 1, 1, 24000, 1},
                                         TSpeexCase{"WideStereo", 1, 2, 24000, 1},
                                         TSpeexCase{"UltraWideMono", 2, 1, 48000, 1},
                                         TSpeexCase{"UltraWideStereo", 2, 2, 48000, 1},
                                         TSpeexCase{"WideThreeFramesPerPacket", 1, 2, 24000, 3},
                                         // One audio page that is also the last: the encoder's
                                         // delay stands in for the first page's granule.
                                         TSpeexCase{"NarrowOnePage", 0, 1, 2000, 1}),
                         [](const testing::TestParamInfo<TSpeexCase>& info) {
                           return std::string(info.param.Name);
                         });

}  // namespace
}  // namespace audiere_test

namespace audiere_test {
namespace {

// Ogg files chained one after the other: links of one format play as one; links that change
// rate or channel count, and chains that a backend would cut to their first link, are refused
// as a whole.
struct TChainCase {
  const char* Name;
  std::function<bool(const std::filesystem::path&, int link)> MakeLink;
  std::int32_t Expected;  // frames of the chain, or -1: refused
};

void PrintTo(const TChainCase& c, std::ostream* os) {
  *os << c.Name;
}

std::vector<std::int16_t> ToS16(const std::vector<std::int32_t>& s) {
  std::vector<std::int16_t> out(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) out[i] = static_cast<std::int16_t>(s[i] >> 16);
  return out;
}

const TChainCase kChainCases[] = {
    {"VorbisSameFormat",
     [](const std::filesystem::path& p, int) {
       return WriteWithSndfile(p, SF_FORMAT_OGG | SF_FORMAT_VORBIS, 2, 44100,
                               MakeSignal(2, 20000, 44100, 0.5));
     },
     40000},
    {"VorbisRateChange",
     [](const std::filesystem::path& p, int link) {
       int rate = link == 0 ? 44100 : 22050;
       return WriteWithSndfile(p, SF_FORMAT_OGG | SF_FORMAT_VORBIS, 2, rate,
                               MakeSignal(2, 20000, rate, 0.5));
     },
     -1},
    {"OpusSameFormat",
     [](const std::filesystem::path& p, int) {
       return WriteWithSndfile(p, SF_FORMAT_OGG | SF_FORMAT_OPUS, 2, 48000,
                               MakeSignal(2, 24000, 48000, 0.5));
     },
     48000},
    {"VorbisChannelChange",
     [](const std::filesystem::path& p, int link) {
       int channels = link == 0 ? 2 : 1;
       return WriteWithSndfile(p, SF_FORMAT_OGG | SF_FORMAT_VORBIS, channels, 44100,
                               MakeSignal(channels, 20000, 44100, 0.5));
     },
     -1},
    // An empty first link (headers only): libopusfile refuses the chain, and the empty link
    // alone must not stand for it.
    {"OpusEmptyFirstLink",
     [](const std::filesystem::path& p, int link) {
       return WriteWithSndfile(p, SF_FORMAT_OGG | SF_FORMAT_OPUS, 2, 48000,
                               MakeSignal(2, link == 0 ? 0 : 24000, 48000, 0.5));
     },
     -1},
    {"OpusChannelChange",
     [](const std::filesystem::path& p, int link) {
       int channels = link == 0 ? 2 : 1;
       return WriteWithSndfile(p, SF_FORMAT_OGG | SF_FORMAT_OPUS, channels, 48000,
                               MakeSignal(channels, 24000, 48000, 0.5));
     },
     -1},
    {"Speex",
     [](const std::filesystem::path& p, int) {
       return WriteOggSpeex(p, 1, 1, ToS16(MakeSignal(1, 16000, 16000, 0.5)));
     },
     -1},
    {"OggFlac",
     [](const std::filesystem::path& p, int) {
       std::vector<std::int32_t> s = MakeSignal(2, 20000, 44100, 0.5);
       for (auto& v : s) v >>= 16;
       return WriteOggFlac(p, 2, 44100, 16, s);
     },
     -1},
};

class OggChainTest : public testing::TestWithParam<TChainCase> {};

TEST_P(OggChainTest, PlaysWholeOrIsRefused) {
  const TChainCase& c = GetParam();
  TempDir dir;
  std::vector<std::uint8_t> chain;
  for (int link = 0; link < 2; ++link) {
    auto path = dir / ("link" + std::to_string(link));
    ASSERT_TRUE(c.MakeLink(path, link));
    std::vector<std::uint8_t> bytes = test_support::ReadFileBytes(path);
    // The first link alone opens: what a refused chain loses is the chain, not the format.
    if (link == 0) {
      adr::SampleSource* alone = AdrOpenSampleSource(path.c_str(), adr::FF_AUTODETECT);
      ASSERT_NE(alone, nullptr);
      alone->ref();
      alone->unref();
    }
    chain.insert(chain.end(), bytes.begin(), bytes.end());
  }
  test_support::WriteFileBytes(dir / "chain.ogg", chain.data(), chain.size());
  adr::SampleSource* source = AdrOpenSampleSource((dir / "chain.ogg").c_str(), adr::FF_AUTODETECT);
  if (c.Expected < 0) {
    EXPECT_EQ(source, nullptr);
    if (source) {
      source->ref();
      source->unref();
    }
    return;
  }
  ASSERT_NE(source, nullptr);
  source->ref();
  TDecoded d = ReadAll(source);
  source->unref();
  EXPECT_EQ(d.Length, c.Expected);
  EXPECT_EQ(d.FramesRead, c.Expected);
}

INSTANTIATE_TEST_SUITE_P(Links, OggChainTest, testing::ValuesIn(kChainCases),
                         [](const testing::TestParamInfo<TChainCase>& info) {
                           return std::string(info.param.Name);
                         });

}  // namespace
}  // namespace audiere_test
