// MPEG audio as files in the field carry it: after ID3v2 tags of every form, with tags between
// joined files, with damage in streams whose Xing or VBRI frame counts their frames (or does
// not), and with a format that changes part way. And the probe's refusals: impossible header
// fields, a second frame that does not match the first, too little to look at.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "audiere_abi.h"
#include "decoding_support.h"
#include "mpeg_fixtures.h"
#include "test_support.h"

namespace audiere_test {
namespace {

using test_support::TempDir;
using TBytes = std::vector<std::uint8_t>;

constexpr int kRate = 44100;

struct TOpened {
  bool Opened = false;
  TDecoded Decoded;
};

TOpened DecodeBytes(const TempDir& dir, const TBytes& bytes) {
  const auto path = dir / "input.mp3";
  test_support::WriteFileBytes(path, bytes.data(), bytes.size());
  TOpened result;
  adr::SampleSource* source = AdrOpenSampleSource(path.c_str(), adr::FF_AUTODETECT);
  if (!source) return result;
  source->ref();
  result.Opened = true;
  result.Decoded = ReadAll(source);
  source->unref();
  return result;
}

// Plain CBR streams with no tag of any kind: every frame holds audio.
TBytes Layer3(const TempDir& dir, int channels, int rate, double seconds,
              const char* bitrate = "128k") {
  return FfmpegBytes(dir.Path(), channels, rate, static_cast<int>(seconds * rate),
                     {"-c:a", "libmp3lame", "-b:a", bitrate, "-write_xing", "0", "-id3v2_version",
                      "0", "-f", "mp3"});
}

// Where each frame starts, for MPEG-1 layer III streams of one bit rate and rate.
std::vector<std::size_t> FrameStarts(const TBytes& bytes) {
  static constexpr int kBitrates[15] = {0,   32,  40,  48,  56,  64,  80, 96,
                                        112, 128, 160, 192, 224, 256, 320};
  static constexpr int kRates[3] = {44100, 48000, 32000};
  std::vector<std::size_t> starts;
  for (std::size_t at = 0; at + 4 <= bytes.size();) {
    if (bytes[at] != 0xFF || (bytes[at + 1] & 0xFE) != 0xFA) break;
    starts.push_back(at);
    const int bitrate = kBitrates[bytes[at + 2] >> 4] * 1000;
    const int rate = kRates[(bytes[at + 2] >> 2) & 3];
    at += static_cast<std::size_t>(144 * bitrate / rate + ((bytes[at + 2] >> 1) & 1));
  }
  return starts;
}

// The largest difference between two decodings' 16-bit samples, over samples [from, end) of
// the shorter; mpg123's output after it resyncs can differ from a straight decode in the last bit.
int MaxDifference(const TDecoded& a, const TDecoded& b, std::size_t from = 0) {
  const std::vector<std::int16_t> x = AsS16(a), y = AsS16(b);
  int most = 0;
  for (std::size_t i = from; i < std::min(x.size(), y.size()); ++i) {
    most = std::max(most, std::abs(x[i] - y[i]));
  }
  return most;
}

TBytes Joined(std::initializer_list<TBytes> parts) {
  TBytes out;
  for (const TBytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Probe: what counts as MPEG audio. Each case changes a plain stream (two seconds of MPEG-1
// layer III at 44100 Hz, no tags) and says whether the result opens; what opens decodes as the
// plain stream does.
struct TProbeCase {
  const char* Name;
  std::function<TBytes(const TBytes&)> Change;
  bool Opens;
};

void PrintTo(const TProbeCase& c, std::ostream* os) {
  *os << c.Name;
}

// Sets the bits under mask of the header byte at `byte` (1 to 3) of the frame at `frame`.
std::function<TBytes(const TBytes&)> HeaderBits(int frame, int byte, std::uint8_t mask,
                                                std::uint8_t value) {
  return [=](const TBytes& plain) {
    TBytes b = plain;
    const std::size_t at = FrameStarts(plain).at(static_cast<std::size_t>(frame)) + byte;
    b[at] = static_cast<std::uint8_t>((b[at] & ~mask) | (value & mask));
    return b;
  };
}

std::function<TBytes(const TBytes&)> After(TBytes head) {
  return [=](const TBytes& plain) { return Joined({head, plain}); };
}

TBytes Zeros(std::size_t n) {
  return TBytes(n, 0);
}

const TProbeCase kProbeCases[] = {
    {"Id3v2WithFooter", After(Id3v2Tag(200, 0x10)), true},
    {"Id3v2UnsynchronisedWithExtendedHeader", After(Id3v2Tag(200, 0xC0)), true},
    {"ZerosAfterTheTag", After(Joined({Id3v2Tag(64, 0), Zeros(3000)})), true},
    {"ZerosBeforeTheFirstFrame", After(Zeros(100)), true},
    {"MoreZerosThanTheProbeSkips", After(Joined({Id3v2Tag(64, 0), Zeros(5000)})), false},
    {"TagSizeNotSyncSafe",
     [](const TBytes& plain) {
       TBytes tag = Id3v2Tag(64, 0);
       tag[8] |= 0x80;
       return Joined({tag, plain});
     },
     false},
    {"OnlyATag",
     [](const TBytes&) {
       return Joined({Id3v2Tag(64, 0), Zeros(64)});
     },
     false},
    {"FewerBytesThanAHeader",
     [](const TBytes& plain) { return TBytes(plain.begin(), plain.begin() + 6); }, false},
    {"NoSync", HeaderBits(0, 1, 0xE0, 0x00), false},
    {"ReservedVersion", HeaderBits(0, 1, 0x18, 0x08), false},
    {"ReservedLayer", HeaderBits(0, 1, 0x06, 0x00), false},
    {"FreeFormatBitRate", HeaderBits(0, 2, 0xF0, 0x00), false},
    {"ReservedBitRate", HeaderBits(0, 2, 0xF0, 0xF0), false},
    {"ReservedSampleRate", HeaderBits(0, 2, 0x0C, 0x0C), false},
    {"SecondFrameNoHeader", HeaderBits(1, 1, 0xE0, 0x00), false},
    {"SecondFrameOtherVersion", HeaderBits(1, 1, 0x18, 0x10), false},
    {"SecondFrameOtherLayer", HeaderBits(1, 1, 0x06, 0x04), false},
    {"SecondFrameOtherRate", HeaderBits(1, 2, 0x0C, 0x04), false},
    {"FirstFrameRunsPastTheEnd",
     [](const TBytes& plain) {
       return TBytes(plain.begin(),
                     plain.begin() + static_cast<std::ptrdiff_t>(FrameStarts(plain)[1]) + 2);
     },
     false},
};

class MpegProbe : public testing::TestWithParam<TProbeCase> {};

TEST_P(MpegProbe, OpensWhatHoldsTwoMatchingFramesAndDecodesItAsThePlainStream) {
  TempDir dir;
  static const TBytes plain = Layer3(dir, 2, kRate, 2.0);
  ASSERT_FALSE(plain.empty()) << "ffmpeg";
  static const TOpened expected = DecodeBytes(dir, plain);
  ASSERT_TRUE(expected.Opened);
  const TOpened got = DecodeBytes(dir, GetParam().Change(plain));
  ASSERT_EQ(got.Opened, GetParam().Opens);
  if (!got.Opened) return;
  EXPECT_EQ(got.Decoded.Rate, kRate);
  EXPECT_EQ(got.Decoded.Length, expected.Decoded.Length);
  EXPECT_EQ(got.Decoded.FilledFrames, 0);
  EXPECT_TRUE(got.Decoded.Bytes == expected.Decoded.Bytes);
}

INSTANTIATE_TEST_SUITE_P(Cases, MpegProbe, testing::ValuesIn(kProbeCases),
                         [](const testing::TestParamInfo<TProbeCase>& info) {
                           return std::string(info.param.Name);
                         });

// A single frame is no stream (mpg123 refuses it too); two are. A frame of 48 bytes (MPEG-2.5
// layer III at 8 kbit/s and 12000 Hz, side information of zeros: silence) and the header of a
// second, cut after it, leave less than the probe reads of the first frame for its tags: the
// frame opens alone.
TEST(MpegProbe, TwoFramesMakeAStream) {
  TempDir dir;
  EXPECT_FALSE(DecodeBytes(dir, MakeLayerOne(2, kRate, 1)).Opened);
  const TOpened two = DecodeBytes(dir, MakeLayerOne(2, kRate, 2));
  ASSERT_TRUE(two.Opened);
  EXPECT_EQ(two.Decoded.Length, 2 * 384);
  EXPECT_EQ(two.Decoded.FilledFrames, 0);
  TBytes tiny(48 + 4, 0);
  for (std::size_t at : {0, 48}) tiny[at] = 0xFF, tiny[at + 1] = 0xE3, tiny[at + 2] = 0x14;
  const TOpened small = DecodeBytes(dir, tiny);
  ASSERT_TRUE(small.Opened);
  EXPECT_EQ(small.Decoded.Rate, 12000);
  EXPECT_EQ(small.Decoded.Length, 576);
  EXPECT_EQ(small.Decoded.FilledFrames, 0);
  EXPECT_TRUE(std::all_of(small.Decoded.Bytes.begin(), small.Decoded.Bytes.end(),
                          [](std::uint8_t b) { return b == 0; }));
}

// Zeroes 2048 bytes at two fifths of the stream, where a scratch or a broken download puts them.
TBytes Damaged(TBytes bytes) {
  const std::size_t at = bytes.size() * 2 / 5;
  std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), 2048, 0);
  return bytes;
}

// Tags between joined files are passed over as if they were not there, and are not counted as
// lost frames when damage elsewhere in the stream makes the decoder account for every gap.
struct TJoinCase {
  const char* Name;
  std::function<TBytes()> Between;
};

void PrintTo(const TJoinCase& c, std::ostream* os) {
  *os << c.Name;
}

const TJoinCase kJoinCases[] = {
    {"Id3v1", [] { return Id3v1Tag(); }},
    {"Ape", [] { return ApeTag(3000); }},
    {"Id3v2", [] { return Id3v2Tag(3000, 0); }},
};

class MpegJoined : public testing::TestWithParam<TJoinCase> {};

TEST_P(MpegJoined, ATagBetweenJoinedStreamsDecodesAsIfItWereNotThere) {
  TempDir dir;
  const TBytes first = Layer3(dir, 2, kRate, 1.0);
  const TBytes second = Layer3(dir, 2, kRate, 3.0);
  ASSERT_FALSE(first.empty() || second.empty()) << "ffmpeg";
  const TBytes tag = GetParam().Between();
  for (bool damaged : {false, true}) {
    SCOPED_TRACE(damaged ? "with damage after the tag" : "intact");
    TBytes plain = Joined({first, second});
    TBytes tagged = Joined({first, tag, second});
    if (damaged) {
      plain = Damaged(plain);
      tagged = Damaged(tagged);
      // The same bytes zeroed in both: the damage lies after the tag.
      ASSERT_GT(plain.size() * 2 / 5, first.size() + tag.size());
      std::copy(plain.begin() + static_cast<std::ptrdiff_t>(first.size()), plain.end(),
                tagged.begin() + static_cast<std::ptrdiff_t>(first.size() + tag.size()));
    }
    const TOpened expected = DecodeBytes(dir, plain);
    const TOpened got = DecodeBytes(dir, tagged);
    ASSERT_TRUE(expected.Opened && got.Opened);
    EXPECT_EQ(expected.Decoded.FilledFrames > 0, damaged);
    EXPECT_EQ(got.Decoded.Length, expected.Decoded.Length);
    EXPECT_EQ(got.Decoded.FilledFrames, expected.Decoded.FilledFrames);
    EXPECT_EQ(got.Decoded.FirstFilledFrame, expected.Decoded.FirstFilledFrame);
    EXPECT_LE(MaxDifference(got.Decoded, expected.Decoded), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Tags, MpegJoined, testing::ValuesIn(kJoinCases),
                         [](const testing::TestParamInfo<TJoinCase>& info) {
                           return std::string(info.param.Name);
                         });

// Damage in the middle of a stream: the frames lost come back as silence at their place, so
// the length is the intact stream's and what follows the damage stays where it was. A stream
// whose first frame counts the frames (Xing, VBRI) gives the number lost exactly; without a
// count the bytes passed over give it.
struct TDamageCase {
  const char* Name;
  std::function<TBytes(const TempDir&)> Make;
  std::function<TBytes(TBytes)> Damage = Damaged;
};

void PrintTo(const TDamageCase& c, std::ostream* os) {
  *os << c.Name;
}

constexpr double kDamageSeconds = 4.0;

TBytes Lame(const TempDir& dir, std::vector<std::string> args) {
  args.insert(args.begin(), {"-c:a", "libmp3lame"});
  args.insert(args.end(), {"-id3v2_version", "0", "-f", "mp3"});
  return FfmpegBytes(dir.Path(), 2, kRate, static_cast<int>(kDamageSeconds * kRate), args);
}

// A VBRI frame (as Fraunhofer's encoders write) before a plain CBR stream: a frame of the
// stream's own header whose side information is all zeros, so that it decodes as silence.
TBytes WithVbri(const TBytes& plain, std::int64_t count_change = 0) {
  const std::vector<std::size_t> starts = FrameStarts(plain);
  TBytes frame(starts[1] - starts[0], 0);
  std::copy_n(plain.begin(), 4, frame.begin());
  frame[2] &= 0xFD;  // no padding byte
  frame.resize(starts[1] - starts[0] - ((plain[2] >> 1) & 1));
  const char magic[] = "VBRI";
  std::copy_n(magic, 4, frame.begin() + 36);
  frame[36 + 5] = 1;   // version 1
  const auto frames =  // those after its own
      static_cast<std::uint32_t>(static_cast<std::int64_t>(starts.size()) + count_change);
  for (int i = 0; i < 4; ++i) {
    frame[36 + 10 + i] = static_cast<std::uint8_t>(plain.size() >> (24 - 8 * i));
    frame[36 + 14 + i] = static_cast<std::uint8_t>(frames >> (24 - 8 * i));
  }
  return Joined({frame, plain});
}

// The Info frame's frame count, after the side information of MPEG-1 stereo.
constexpr std::size_t kInfoCount = 4 + 32 + 8;

TBytes WithInfoCount(TBytes b, std::int64_t change) {
  std::uint32_t count = 0;
  for (int i = 0; i < 4; ++i) count = count << 8 | b[kInfoCount + i];
  count = static_cast<std::uint32_t>(count + change);
  for (int i = 0; i < 4; ++i) b[kInfoCount + i] = static_cast<std::uint8_t>(count >> (24 - 8 * i));
  return b;
}

const TDamageCase kDamageCases[] = {
    {"Layer3VbrXingCount",
     [](const TempDir& d) {
       return Lame(d, {"-q:a", "2"});
     }},
    {"Layer3CbrInfoWithoutCount",
     [](const TempDir& d) {
       TBytes b = Lame(d, {"-b:a", "128k"});
       // The Info frame's flags, after the side information of MPEG-1 stereo: frames not given.
       b[4 + 32 + 7] &= 0xFE;
       return b;
     }},
    {"Layer3CbrNoInfoFrame", [](const TempDir& d) { return Layer3(d, 2, kRate, kDamageSeconds); }},
    // A count far above what the bytes say is not believed: the bytes give the frames lost.
    {"Layer3CbrInfoCountTooHigh",
     [](const TempDir& d) {
       return WithInfoCount(Lame(d, {"-b:a", "128k"}), 1000);
     }},
    // Two files joined, the first with an Info frame that counts only its own frames.
    {"Layer3JoinedAfterACountedFile",
     [](const TempDir& d) {
       const TBytes first =
           FfmpegBytes(d.Path(), 2, kRate, kRate,
                       {"-c:a", "libmp3lame", "-b:a", "128k", "-id3v2_version", "0", "-f", "mp3"});
       return Joined({first, Layer3(d, 2, kRate, kDamageSeconds - 1)});
     }},
    // A frame inside the damage (a false sync there reads as one): one stretch all the same.
    {"Layer3CbrFrameInsideTheDamage",
     [](const TempDir& d) { return Layer3(d, 2, kRate, kDamageSeconds); },
     [](TBytes b) {
       const std::vector<std::size_t> starts = FrameStarts(b);
       const TBytes frame(b.begin() + static_cast<std::ptrdiff_t>(starts[5]),
                          b.begin() + static_cast<std::ptrdiff_t>(starts[6]));
       const std::size_t at = b.size() * 2 / 5;
       std::fill_n(b.begin() + static_cast<std::ptrdiff_t>(at), 3000, 0);
       std::copy(frame.begin(), frame.end(), b.begin() + static_cast<std::ptrdiff_t>(at + 1200));
       return b;
     }},
    {"Layer3CbrVbriCount",
     [](const TempDir& d) { return WithVbri(Layer3(d, 2, kRate, kDamageSeconds)); }},
    // A count a little below what the bytes say (about 20 frames lost, 6 missing by the count)
    // is not believed; mpg123 reads nothing of a VBRI frame, so it decodes as without the count.
    {"Layer3CbrVbriCountTooLow",
     [](const TempDir& d) { return WithVbri(Layer3(d, 2, kRate, kDamageSeconds), -14); },
     [](TBytes b) {
       std::fill_n(b.begin() + static_cast<std::ptrdiff_t>(b.size() * 2 / 5), 8192, 0);
       return b;
     }},
    {"Layer2",
     [](const TempDir& d) {
       return FfmpegBytes(d.Path(), 2, kRate, static_cast<int>(kDamageSeconds * kRate),
                          {"-c:a", "mp2", "-b:a", "192k", "-f", "mp2"});
     }},
};

class MpegDamage : public testing::TestWithParam<TDamageCase> {};

TEST_P(MpegDamage, LostFramesComeBackAsSilenceInTheirPlace) {
  TempDir dir;
  const TBytes intact_bytes = GetParam().Make(dir);
  ASSERT_FALSE(intact_bytes.empty()) << "ffmpeg";
  const TOpened intact = DecodeBytes(dir, intact_bytes);
  ASSERT_TRUE(intact.Opened);
  ASSERT_EQ(intact.Decoded.FilledFrames, 0);
  const TOpened got = DecodeBytes(dir, GetParam().Damage(intact_bytes));
  ASSERT_TRUE(got.Opened);
  const std::int64_t length = intact.Decoded.Length;
  EXPECT_EQ(got.Decoded.Length, length);
  EXPECT_GT(got.Decoded.FilledFrames, 0);
  EXPECT_LT(got.Decoded.FilledFrames, length / 5);
  EXPECT_NEAR(got.Decoded.FirstFilledFrame, length * 2 / 5, length / 20);
  // The last quarter, long after the decoder found its feet again, is the intact one's.
  EXPECT_LE(
      MaxDifference(got.Decoded, intact.Decoded, static_cast<std::size_t>(length * 3 / 4 * 2)), 1);
}

INSTANTIATE_TEST_SUITE_P(Streams, MpegDamage, testing::ValuesIn(kDamageCases),
                         [](const testing::TestParamInfo<TDamageCase>& info) {
                           return std::string(info.param.Name);
                         });

// A stream of five frames, the third zeroed: too short for frames read whole away from the
// damage, so all the frames read give the size, and the one lost comes back in its place.
TEST(MpegDamage, AFewFramesWithOneLost) {
  TempDir dir;
  TBytes bytes = MakeLayerOne(2, kRate, 5);
  const std::size_t frame = bytes.size() / 5;
  std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(2 * frame), frame, 0);
  const TOpened got = DecodeBytes(dir, bytes);
  ASSERT_TRUE(got.Opened);
  EXPECT_EQ(got.Decoded.Length, 5 * 384);
  EXPECT_EQ(got.Decoded.FilledFrames, 384);
  EXPECT_EQ(got.Decoded.FirstFilledFrame, 2 * 384);
  const TOpened intact = DecodeBytes(dir, MakeLayerOne(2, kRate, 5));
  ASSERT_TRUE(intact.Opened);
  // Once the filter bank has forgotten the silence (half a frame), the last frame is intact.
  EXPECT_LE(MaxDifference(got.Decoded, intact.Decoded, (4 * 384 + 192) * 2), 1);
}

// A stream whose rate or channel count changes part way (two files joined) cannot go on in one
// format: what follows the change is silence, counted as frames that could not be decoded,
// with or without damage before it.
TEST(MpegFormatChange, WhatFollowsTheChangeIsFilled) {
  TempDir dir;
  const TBytes first = Layer3(dir, 2, kRate, 2.0);
  const TOpened alone = DecodeBytes(dir, first);
  ASSERT_TRUE(alone.Opened);
  const struct {
    const char* Name;
    TBytes Second;
  } changes[] = {{"rate", Layer3(dir, 2, 48000, 1.0)}, {"channels", Layer3(dir, 1, kRate, 1.0)}};
  for (const auto& change : changes) {
    for (bool damaged : {false, true}) {
      SCOPED_TRACE(std::string(change.Name) + (damaged ? ", damage before" : ""));
      TBytes head = damaged ? Damaged(first) : first;
      const TOpened got = DecodeBytes(dir, Joined({head, change.Second}));
      ASSERT_TRUE(got.Opened);
      EXPECT_EQ(got.Decoded.Channels, 2);
      EXPECT_EQ(got.Decoded.Rate, kRate);
      EXPECT_GT(got.Decoded.Length, alone.Decoded.Length);
      const std::int64_t after = got.Decoded.Length - alone.Decoded.Length;
      if (damaged) {
        EXPECT_GT(got.Decoded.FilledFrames, after);
      } else {
        EXPECT_EQ(got.Decoded.FilledFrames, after);
        EXPECT_EQ(got.Decoded.FirstFilledFrame, alone.Decoded.Length);
        EXPECT_TRUE(std::equal(alone.Decoded.Bytes.begin(), alone.Decoded.Bytes.end(),
                               got.Decoded.Bytes.begin()));
      }
    }
  }
}

}  // namespace
}  // namespace audiere_test
