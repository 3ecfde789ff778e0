// The Ogg backends (Vorbis, Opus, Speex) on the stream layouts real files take and on the damage
// they meet: pages of any size, several streams multiplexed, holes and jumps in the granule
// positions, header fields at their edges, and a caller's file that fails or changes while it is
// read. Each decodes to the frames the intact stream gives, in their place, with whatever could
// not be decoded filled and reported, or is refused; never a wrong frame passed as sound.
#include <gtest/gtest.h>
#include <opus.h>
#include <sndfile.h>
#include <speex/speex.h>
#include <speex/speex_header.h>
#include <unistd.h>
#include <vorbis/codec.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include "audiere_abi.h"
#include "damaged_inputs.h"
#include "decoding_support.h"
#include "fixture_writers.h"
#include "ogg_pages.h"
#include "test_support.h"

namespace audiere_test {
namespace {

using test_support::TempDir;

// A caller's file over bytes in memory that can be told to fail: the Nth read or seek (counted
// from 1), every read or seek from some call on, a seek to the end (a stream that cannot say its
// size), or it serves other bytes from now on (a file rewritten while it is read).
class TTestFile final : public adr::File {
 public:
  explicit TTestFile(std::vector<std::uint8_t> bytes) : Bytes(std::move(bytes)) {}
  void ADR_CALL ref() override { ++References; }
  void ADR_CALL unref() override {
    if (--References == 0) delete this;
  }
  std::int32_t ADR_CALL read(void* buffer, std::int32_t size) override {
    ++Reads;
    if (Reads == FailRead || (FailReadsFrom > 0 && Reads >= FailReadsFrom) || size <= 0 ||
        (Position <= Unreadable && Unreadable < Position + static_cast<std::size_t>(size))) {
      return 0;
    }
    const std::size_t n = std::min<std::size_t>(
        static_cast<std::size_t>(size), Position < Bytes.size() ? Bytes.size() - Position : 0);
    std::memcpy(buffer, Bytes.data() + Position, n);
    Position += n;
    return static_cast<std::int32_t>(n);
  }
  std::int32_t ADR_CALL write(const void*, std::int32_t) override { return 0; }
  std::int32_t ADR_CALL seek(std::int32_t position, std::int32_t mode) override {
    ++Seeks;
    if (Seeks == FailSeek || (FailSeeksFrom > 0 && Seeks >= FailSeeksFrom)) return 0;
    if (mode == END && !KnowsEnd) return 0;
    const std::int64_t base = mode == BEGIN     ? 0
                              : mode == CURRENT ? static_cast<std::int64_t>(Position)
                                                : static_cast<std::int64_t>(Bytes.size());
    if (base + position < 0) return 0;
    Position = static_cast<std::size_t>(base + position);
    return 1;
  }
  std::int32_t ADR_CALL tell() override { return static_cast<std::int32_t>(Position); }

  void Replace(std::vector<std::uint8_t> bytes) { Bytes = std::move(bytes); }

  std::int64_t FailRead = 0, FailSeek = 0;            // the one call that fails, 0: none
  std::int64_t FailReadsFrom = 0, FailSeeksFrom = 0;  // every call from this one on, 0: none
  bool KnowsEnd = true;
  std::size_t Unreadable = SIZE_MAX;  // a read over this byte fails (a bad sector)
  std::int64_t Reads = 0, Seeks = 0;

 private:
  std::vector<std::uint8_t> Bytes;
  std::size_t Position = 0;
  int References = 0;
};

// A held reference to a source, released at the end of the scope.
struct THeld {
  adr::SampleSource* Source = nullptr;
  explicit THeld(adr::SampleSource* source) : Source(source) {
    if (Source) Source->ref();
  }
  ~THeld() {
    if (Source) Source->unref();
  }
  THeld(const THeld&) = delete;
  THeld& operator=(const THeld&) = delete;
};

// Everything the source decodes, or nothing when the bytes are refused.
std::optional<TDecoded> DecodeBytes(const std::vector<std::uint8_t>& bytes) {
  adr::File* file = AdrCreateMemoryFile(bytes.data(), static_cast<std::int32_t>(bytes.size()));
  file->ref();
  THeld held(AdrOpenSampleSourceFromFile(file, adr::FF_AUTODETECT));
  file->unref();
  if (!held.Source) return std::nullopt;
  return ReadAll(held.Source);
}

std::vector<std::uint8_t> Mended(std::vector<TOggPage> pages) {
  std::vector<std::uint8_t> bytes = JoinPages(pages);
  reliability::FixOggChecksums(bytes);
  return bytes;
}

// The three codecs, each as its encoder writes it: three seconds of stereo.
struct TCodec {
  const char* Name;
  std::function<std::vector<std::uint8_t>(const TempDir&, int channels, int seconds)> Make;
  int HeaderPackets;
};

std::vector<std::uint8_t> BySndfile(const TempDir& dir, int format, int channels, int rate,
                                    int seconds) {
  const auto path = dir / "fixture.ogg";
  if (!WriteWithSndfile(path, SF_FORMAT_OGG | format, channels, rate,
                        MakeSignal(channels, rate * seconds, rate, 0.5))) {
    return {};
  }
  return test_support::ReadFileBytes(path);
}

std::vector<std::int16_t> SpeexInput(int channels, int frames) {
  std::vector<std::int16_t> samples(static_cast<std::size_t>(channels) * frames);
  std::vector<std::int32_t> signal = MakeSignal(channels, frames, 16000, 0.5);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<std::int16_t>(signal[i] >> 16);
  }
  return samples;
}

std::vector<std::uint8_t> BySpeex(const TempDir& dir, int channels, int seconds,
                                  int frames_per_packet = 1) {
  const auto path = dir / "fixture.spx";
  if (!WriteOggSpeex(path, 1, channels, SpeexInput(channels, 16000 * seconds), frames_per_packet)) {
    return {};
  }
  return test_support::ReadFileBytes(path);
}

const TCodec kCodecs[] = {
    {"Vorbis",
     [](const TempDir& d, int channels, int seconds) {
       return BySndfile(d, SF_FORMAT_VORBIS, channels, 44100, seconds);
     },
     3},
    {"Opus",
     [](const TempDir& d, int channels, int seconds) {
       return BySndfile(d, SF_FORMAT_OPUS, channels, 48000, seconds);
     },
     2},
    {"Speex",
     [](const TempDir& d, int channels, int seconds) { return BySpeex(d, channels, seconds); }, 2},
    // Packets of eight frames, over 255 bytes: across pages when the pages are small.
    {"SpeexEightFramesPerPacket",
     [](const TempDir& d, int channels, int seconds) { return BySpeex(d, channels, seconds, 8); },
     2},
};

void PrintTo(const TCodec& c, std::ostream* os) {
  *os << c.Name;
}

// The source's frames are the intact ones, frame for frame, except those it filled (silence);
// what it reports filled is silence.
void ExpectIntactOrFilled(const TDecoded& got, const TDecoded& intact) {
  ASSERT_EQ(got.Channels, intact.Channels);
  ASSERT_LE(got.Length, intact.Length);
  const std::vector<std::int16_t> a = AsS16(got), b = AsS16(intact);
  const std::size_t channels = static_cast<std::size_t>(got.Channels);
  std::int64_t wrong = 0, silent = 0;
  for (std::size_t f = 0; f < a.size() / channels; ++f) {
    bool same = std::equal(a.begin() + f * channels, a.begin() + (f + 1) * channels,
                           b.begin() + f * channels);
    bool zero = std::all_of(a.begin() + f * channels, a.begin() + (f + 1) * channels,
                            [](std::int16_t v) { return v == 0; });
    wrong += !same && !zero;
    silent += !same && zero;
  }
  EXPECT_EQ(wrong, 0) << "frames neither intact nor filled";
  EXPECT_LE(silent, got.FilledFrames) << "silence put in without being reported";
}

class OggCallerFileTest : public testing::TestWithParam<TCodec> {};

// Each seek, then each read, of a caller's file made to fail in turn, the first time it is made
// (a moment's failure of the medium): the file is refused, or decodes to the intact frames with
// what could not be read filled and reported, also after a seek back into the middle.
void SweepEachFailure(const std::vector<std::uint8_t>& bytes, const std::string& name,
                      bool without_size, bool reads = true) {
  const std::optional<TDecoded> intact = DecodeBytes(bytes);
  ASSERT_TRUE(intact);
  // What an undisturbed source gives after a seek into the middle (Opus decodes there from a
  // little before, so not the very samples a straight read gives).
  std::vector<std::int16_t> intact_middle(200 * 2);
  {
    adr::File* file = AdrCreateMemoryFile(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    file->ref();
    THeld held(AdrOpenSampleSourceFromFile(file, adr::FF_AUTODETECT));
    file->unref();
    ASSERT_NE(held.Source, nullptr);
    held.Source->setPosition(intact->Length / 2);
    ASSERT_EQ(held.Source->read(200, intact_middle.data()), 200);
  }
  // Also where the file cannot say its size, which Vorbis reads forward only.
  for (int pass = 0; pass < 4; ++pass) {
    const bool seeks = pass % 2 == 0, knows_end = pass < 2;
    if (!knows_end && !without_size) break;
    if (!seeks && !reads) continue;
    int opened = 0, refused = 0;
    for (std::int64_t n = 1;; ++n) {
      SCOPED_TRACE((seeks ? "seek " : "read ") + std::to_string(n) +
                   (knows_end ? "" : ", no size"));
      auto* file = new TTestFile(bytes);
      file->ref();
      file->KnowsEnd = knows_end;
      (seeks ? file->FailSeek : file->FailRead) = n;
      std::optional<TDecoded> got;
      std::vector<std::int16_t> middle;
      {
        THeld held(AdrOpenSampleSourceFromFile(file, adr::FF_AUTODETECT));
        if (held.Source) {
          got = ReadAll(held.Source);
          held.Source->setPosition(intact->Length / 2);
          middle.resize(200 * 2);
          held.Source->read(200, middle.data());
        }
      }
      const bool reached = (seeks ? file->Seeks : file->Reads) >= n;
      file->unref();
      if (!reached) break;
      if (!got) {
        ++refused;
        continue;
      }
      ++opened;
      EXPECT_EQ(got->FramesRead, got->Length);
      ExpectIntactOrFilled(*got, *intact);
      const bool middle_silent =
          std::all_of(middle.begin(), middle.end(), [](std::int16_t v) { return v == 0; });
      // A seek that fails is made by decoding from the start: the straight read's frames.
      const std::vector<std::int16_t> whole = AsS16(*intact);
      const bool middle_straight =
          std::equal(middle.begin(), middle.end(), whole.begin() + (intact->Length / 2) * 2);
      EXPECT_TRUE(middle == intact_middle || middle_straight || middle_silent)
          << "the frames after a seek";
    }
    std::cout << "[ figures  ] " << name << (seeks ? " seeks" : " reads")
              << (knows_end ? "" : " (no size)") << ": " << opened << " opened, " << refused
              << " refused\n";
  }
}

TEST_P(OggCallerFileTest, EachSeekAndEachReadFailingInTurn) {
  const TCodec& c = GetParam();
  TempDir dir;
  const std::vector<std::uint8_t> bytes = c.Make(dir, 2, 1);
  ASSERT_FALSE(bytes.empty());
  // libopusfile refuses a file that cannot say its size.
  SweepEachFailure(bytes, c.Name, std::string(c.Name) != "Opus");
}

// The medium fails for good once the file is open: what was decoded stays, the rest is silence
// reported as filled, and a seek gives silence too rather than other frames.
TEST_P(OggCallerFileTest, AFileThatStopsReadingAfterItsOpen) {
  const TCodec& c = GetParam();
  TempDir dir;
  const std::vector<std::uint8_t> bytes = c.Make(dir, 2, 4);
  const std::optional<TDecoded> intact = DecodeBytes(bytes);
  ASSERT_TRUE(intact);
  for (bool seeks_fail : {false, true}) {
    SCOPED_TRACE(seeks_fail ? "reads and seeks fail" : "reads fail");
    auto* file = new TTestFile(bytes);
    file->ref();
    THeld held(AdrOpenSampleSourceFromFile(file, adr::FF_AUTODETECT));
    ASSERT_NE(held.Source, nullptr);
    std::vector<std::int16_t> first(1000 * 2);
    ASSERT_EQ(held.Source->read(1000, first.data()), 1000);
    file->FailReadsFrom = file->Reads + 1;
    if (seeks_fail) file->FailSeeksFrom = file->Seeks + 1;
    file->unref();
    TDecoded rest = ReadAll(held.Source);
    EXPECT_EQ(1000 + rest.FramesRead, intact->Length);
    EXPECT_GT(rest.FilledFrames, 0);
    EXPECT_EQ(rest.FramesDecoded + rest.FilledFrames, rest.FramesRead);
    held.Source->setPosition(1000);
    std::vector<std::int16_t> again(500 * 2, 1);
    held.Source->read(500, again.data());
    const std::vector<std::int16_t> whole = AsS16(*intact);
    EXPECT_TRUE(std::equal(again.begin(), again.end(), whole.begin() + 2000) ||
                std::all_of(again.begin(), again.end(), [](std::int16_t v) { return v == 0; }));
  }
}

// A file rewritten while it is read (here with a mono stream of the same codec and, for Speex,
// the same serial number): after a seek the source gives what it had read of the old file, then
// silence reported as filled, never the new file's frames as its own.
TEST_P(OggCallerFileTest, AFileRewrittenUnderTheSourceGivesNoForeignFrames) {
  const TCodec& c = GetParam();
  TempDir dir;
  const std::vector<std::uint8_t> stereo = c.Make(dir, 2, 1);
  const std::vector<std::uint8_t> mono = c.Make(dir, 1, 1);
  TDecoded undisturbed;
  for (bool rewritten : {false, true}) {
    auto* file = new TTestFile(stereo);
    file->ref();
    THeld held(AdrOpenSampleSourceFromFile(file, adr::FF_AUTODETECT));
    ASSERT_NE(held.Source, nullptr);
    if (rewritten) file->Replace(mono);
    file->unref();
    held.Source->setPosition(100);
    TDecoded rest = ReadAll(held.Source);
    if (!rewritten) {
      undisturbed = rest;
      continue;
    }
    EXPECT_EQ(rest.FramesRead, undisturbed.FramesRead);
    EXPECT_GT(rest.FilledFrames, 0);
    ExpectIntactOrFilled(rest, undisturbed);
  }
}

// A caller's file that cannot seek to its end, so cannot say its size: Vorbis and Speex read it
// whole (Vorbis forward only, counting its frames), and seek in it; Opus is refused, since
// libopusfile would take the wrong end for the file's and cut it short.
TEST_P(OggCallerFileTest, AFileThatCannotSayItsSize) {
  const TCodec& c = GetParam();
  TempDir dir;
  const std::vector<std::uint8_t> bytes = c.Make(dir, 2, 1);
  const std::optional<TDecoded> intact = DecodeBytes(bytes);
  ASSERT_TRUE(intact);
  auto* file = new TTestFile(bytes);
  file->ref();
  file->KnowsEnd = false;
  THeld held(AdrOpenSampleSourceFromFile(file, adr::FF_AUTODETECT));
  file->unref();
  if (std::string(c.Name) == "Opus") {
    EXPECT_EQ(held.Source, nullptr);
    return;
  }
  ASSERT_NE(held.Source, nullptr);
  TDecoded got = ReadAll(held.Source);
  EXPECT_EQ(got.Length, intact->Length);
  EXPECT_TRUE(got.Bytes == intact->Bytes);
  held.Source->setPosition(intact->Length / 3);
  std::vector<std::int16_t> piece(300 * 2);
  ASSERT_EQ(held.Source->read(300, piece.data()), 300);
  EXPECT_TRUE(
      std::equal(piece.begin(), piece.end(), AsS16(*intact).begin() + (intact->Length / 3) * 2));
}

INSTANTIATE_TEST_SUITE_P(Codecs, OggCallerFileTest, testing::ValuesIn(kCodecs),
                         [](const testing::TestParamInfo<TCodec>& info) {
                           return std::string(info.param.Name);
                         });

// A little-endian 32-bit field of a Speex identification header.
std::int32_t SpeexField(const std::vector<std::uint8_t>& header, std::size_t at) {
  return static_cast<std::int32_t>(header[at] | (header[at + 1] << 8) | (header[at + 2] << 16) |
                                   (static_cast<std::uint32_t>(header[at + 3]) << 24));
}
void SetSpeexField(std::vector<std::uint8_t>& header, std::size_t at, std::int32_t value) {
  for (int i = 0; i < 4; ++i) header[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}
// Offsets of the fields in the identification header.
constexpr std::size_t kSpeexRate = 36, kSpeexMode = 40, kSpeexBitstream = 44, kSpeexChannels = 48,
                      kSpeexFrameSize = 56, kSpeexFramesPerPacket = 64, kSpeexExtraHeaders = 68;

std::int64_t SpeexPacketFrames(const std::vector<std::uint8_t>& header) {
  return static_cast<std::int64_t>(SpeexField(header, kSpeexFrameSize)) *
         SpeexField(header, kSpeexFramesPerPacket);
}

// Each audio packet's duration in frames, by the codec's own rule.
std::vector<std::int64_t> Durations(const std::vector<TOggPacket>& packets, const TCodec& c) {
  std::vector<std::int64_t> durations(packets.size(), 0);
  const std::string name = c.Name;
  if (name == "Vorbis") {
    vorbis_info info;
    vorbis_comment comment;
    vorbis_info_init(&info);
    vorbis_comment_init(&comment);
    long previous = 0;
    for (std::size_t p = 0; p < packets.size(); ++p) {
      ogg_packet packet{};
      packet.packet = const_cast<unsigned char*>(packets[p].Bytes.data());
      packet.bytes = static_cast<long>(packets[p].Bytes.size());
      packet.b_o_s = p == 0;
      if (p < 3) {
        vorbis_synthesis_headerin(&info, &comment, &packet);
        continue;
      }
      const long block = vorbis_packet_blocksize(&info, &packet);
      durations[p] = previous ? (previous + block) / 4 : 0;
      previous = block;
    }
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
  } else {
    for (std::size_t p = static_cast<std::size_t>(c.HeaderPackets); p < packets.size(); ++p) {
      durations[p] = name == "Opus" ? opus_packet_get_nb_samples(
                                          packets[p].Bytes.data(),
                                          static_cast<opus_int32>(packets[p].Bytes.size()), 48000)
                                    : SpeexPacketFrames(packets[0].Bytes);
    }
  }
  return durations;
}

// The packets of a file laid again into pages of the given body size, all checksums mended.
// libogg gives a granule position only to the packet that ends a page; the others get theirs
// from the packets' durations, since any of them may end a page now.
std::vector<std::uint8_t> Repaginated(const std::vector<std::uint8_t>& file, const TCodec& c,
                                      std::size_t body_limit, std::uint32_t serial = 0x4f676721) {
  std::vector<TOggPacket> packets = PacketsOf(file);
  const std::vector<std::int64_t> durations = Durations(packets, c);
  const std::size_t first = static_cast<std::size_t>(c.HeaderPackets);
  for (std::size_t p = first + 1; p < packets.size(); ++p) {  // forward from a known position
    if (packets[p].Granule < 0 && packets[p - 1].Granule >= 0) {
      packets[p].Granule = packets[p - 1].Granule + durations[p];
    }
  }
  for (std::size_t p = packets.size() - 1; p > first; --p) {  // the first page's, backward
    if (packets[p - 1].Granule < 0) packets[p - 1].Granule = packets[p].Granule - durations[p];
  }
  return Mended(Paginate(packets, serial, c.HeaderPackets, body_limit));
}

// A sample-exact comparison with the frames the intact stream gives.
void ExpectSameFrames(const std::optional<TDecoded>& got, const TDecoded& intact) {
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Channels, intact.Channels);
  EXPECT_EQ(got->Rate, intact.Rate);
  EXPECT_EQ(got->Length, intact.Length);
  EXPECT_EQ(got->FilledFrames, 0);
  EXPECT_TRUE(got->Bytes == intact.Bytes);
}

class OggPagesTest : public testing::TestWithParam<TCodec> {};

// The page layout carries no sound: small pages (packets across several pages, pages that end
// no packet and carry granule -1) and the largest pages decode to the same frames.
TEST_P(OggPagesTest, AnyPageSizeDecodesTheSame) {
  const TCodec& c = GetParam();
  TempDir dir;
  const std::vector<std::uint8_t> bytes = c.Make(dir, 2, 3);
  const std::optional<TDecoded> intact = DecodeBytes(bytes);
  ASSERT_TRUE(intact);
  for (std::size_t body : {std::size_t{40}, std::size_t{700}, std::size_t{255 * 255}}) {
    SCOPED_TRACE(body);
    ExpectSameFrames(DecodeBytes(Repaginated(bytes, c, body)), *intact);
  }
}

// Other streams multiplexed with the codec's own: it decodes its own stream, the first one, and
// passes over the other's pages; the other codec's backend leaves the file to it.
TEST_P(OggPagesTest, AStreamMultiplexedWithAnotherDecodesAlone) {
  const TCodec& c = GetParam();
  TempDir dir;
  const std::vector<std::uint8_t> own = Repaginated(c.Make(dir, 2, 1), c, 4000, 0x1111);
  const std::optional<TDecoded> alone = DecodeBytes(own);
  ASSERT_TRUE(alone);
  for (const TCodec& other : kCodecs) {
    if (&other == &c) continue;
    SCOPED_TRACE(other.Name);
    const std::vector<std::uint8_t> theirs =
        Repaginated(other.Make(dir, 1, 1), other, 4000, 0x2222);
    ExpectSameFrames(DecodeBytes(Mended(Multiplex({SplitPages(own), SplitPages(theirs)}))), *alone);
  }
}

// A gap in the pages' sequence numbers that loses nothing (the page after it starts a fresh
// packet): libogg reports a hole, the decoders go on, the positions show no jump, and every
// frame is delivered in its place with none filled; near the end (what follows is held to the
// end of the stream) and early (more follows than is ever held).
TEST_P(OggPagesTest, ASequenceGapThatLosesNothingKeepsEveryFrame) {
  const TCodec& c = GetParam();
  TempDir dir;
  const std::vector<std::uint8_t> bytes = Repaginated(c.Make(dir, 2, 3), c, 1500);
  const std::optional<TDecoded> intact = DecodeBytes(bytes);
  ASSERT_TRUE(intact);
  const std::vector<TOggPage> pages = SplitPages(bytes);
  for (std::size_t from : {pages.size() / 5, pages.size() - 3}) {
    std::size_t gap = from;
    while (gap > 2 && pages[gap].Continued()) --gap;
    ASSERT_FALSE(pages[gap].Continued());
    SCOPED_TRACE("gap before page " + std::to_string(gap) + " of " + std::to_string(pages.size()));
    std::vector<TOggPage> edited = pages;
    for (std::size_t p = gap; p < edited.size(); ++p)
      edited[p].SetSequence(edited[p].Sequence() + 1);
    ExpectSameFrames(DecodeBytes(Mended(edited)), *intact);
  }
}

INSTANTIATE_TEST_SUITE_P(Codecs, OggPagesTest, testing::ValuesIn(kCodecs),
                         [](const testing::TestParamInfo<TCodec>& info) {
                           return std::string(info.param.Name);
                         });

// An Opus stream whose last packet does not decode (two frames of 10 ms, the first longer than
// the packet): libopusfile reports it and ends; its frames are silence reported as filled, and
// everything before it is intact.
TEST(OggBadPacket, ALastPacketThatDoesNotDecodeIsFilled) {
  TempDir dir;
  const TCodec& opus = kCodecs[1];
  const std::vector<std::uint8_t> bytes = Repaginated(opus.Make(dir, 2, 1), opus, 1500);
  const std::optional<TDecoded> intact = DecodeBytes(bytes);
  ASSERT_TRUE(intact);
  std::vector<TOggPacket> packets = PacketsOf(bytes);
  packets.back().Bytes = {0xF2, 0xFA};
  const std::optional<TDecoded> got = DecodeBytes(Mended(Paginate(packets, 0x77, 2, 1500)));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Length, intact->Length);
  ASSERT_GT(got->FilledFrames, 0);
  EXPECT_EQ(got->FirstFilledFrame + got->FilledFrames, got->Length);
  const std::vector<std::int16_t> a = AsS16(*got), b = AsS16(*intact);
  EXPECT_TRUE(std::equal(a.begin(), a.begin() + got->FirstFilledFrame * 2, b.begin()));
}

// A granule position that jumps ahead with no page missing (a muxer that dropped a packet):
// Vorbis and Opus put the frames the jump skips back as silence, reported as filled, before the
// packet that shows the jump, and everything after keeps its time.
TEST(OggGranuleJump, SilenceWhereTheJumpIsAndEverythingAfterInPlace) {
  TempDir dir;
  for (const TCodec& c : kCodecs) {
    if (std::string(c.Name).starts_with("Speex")) continue;  // placed by its packet count
    SCOPED_TRACE(c.Name);
    const std::vector<std::uint8_t> bytes = Repaginated(c.Make(dir, 2, 2), c, 1500);
    const std::optional<TDecoded> intact = DecodeBytes(bytes);
    ASSERT_TRUE(intact);
    std::vector<TOggPage> pages = SplitPages(bytes);
    constexpr std::int64_t kJump = 960 * 3;
    for (std::size_t p = pages.size() / 2; p < pages.size(); ++p) {
      if (pages[p].Granule() >= 0) pages[p].SetGranule(pages[p].Granule() + kJump);
    }
    const std::optional<TDecoded> got = DecodeBytes(Mended(pages));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->Length, intact->Length + kJump);
    EXPECT_EQ(got->FilledFrames, kJump);
    const std::vector<std::int16_t> a = AsS16(*got), b = AsS16(*intact);
    const std::size_t at = static_cast<std::size_t>(got->FirstFilledFrame) * 2;
    ASSERT_GT(got->FirstFilledFrame, 0);
    EXPECT_TRUE(std::equal(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(at), b.begin()));
    EXPECT_TRUE(std::all_of(a.begin() + static_cast<std::ptrdiff_t>(at),
                            a.begin() + static_cast<std::ptrdiff_t>(at + kJump * 2),
                            [](std::int16_t v) { return v == 0; }));
    EXPECT_TRUE(std::equal(a.begin() + static_cast<std::ptrdiff_t>(at + kJump * 2), a.end(),
                           b.begin() + static_cast<std::ptrdiff_t>(at)));
  }
}

// Standard error written while the object lives (libspeex reports a frame or header it refuses
// there, which is the tool's), read back at the end.
class TCapturedStderr {
 public:
  TCapturedStderr() : File(std::tmpfile()) {
    std::fflush(stderr);
    Saved = dup(2);
    dup2(fileno(File), 2);
  }
  ~TCapturedStderr() { Restore(); }
  std::string Text() {
    Restore();
    std::string text;
    std::rewind(File);
    for (int ch; (ch = std::fgetc(File)) != EOF;) text += static_cast<char>(ch);
    return text;
  }

 private:
  void Restore() {
    if (Saved < 0) return;
    std::fflush(stderr);
    dup2(Saved, 2);
    close(Saved);
    Saved = -1;
  }
  std::FILE* File;
  int Saved = -1;
};

// The packets of a one-second Speex file (wideband stereo unless the mode is given), its header
// editable, laid out again.
struct TSpeexPackets {
  std::vector<TOggPacket> Packets;
  std::vector<std::uint8_t>& Header() { return Packets[0].Bytes; }
  std::vector<std::uint8_t> Bytes(std::size_t body_limit = 4000, std::uint32_t serial = 0x5bee) {
    return Mended(Paginate(Packets, serial, 2, body_limit));
  }
};

TSpeexPackets SpeexPackets(const TempDir& dir, int mode, int channels, int frames_per_packet = 1,
                           int seconds = 1) {
  const auto path = dir / "speex.spx";
  const int rate = 8000 << mode;
  std::vector<std::int16_t> samples(static_cast<std::size_t>(channels) * rate * seconds);
  std::vector<std::int32_t> signal = MakeSignal(channels, rate * seconds, rate, 0.5);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<std::int16_t>(signal[i] >> 16);
  }
  EXPECT_TRUE(WriteOggSpeex(path, mode, channels, samples, frames_per_packet));
  TSpeexPackets packets{PacketsOf(test_support::ReadFileBytes(path))};
  // Every packet's own granule position, as speexenc gives it (the lookahead subtracted).
  const std::int64_t per_packet = SpeexPacketFrames(packets.Header());
  const std::int64_t total = packets.Packets.back().Granule;
  void* encoder = speex_encoder_init(speex_lib_get_mode(mode));
  spx_int32_t lookahead = 0;
  speex_encoder_ctl(encoder, SPEEX_GET_LOOKAHEAD, &lookahead);
  speex_encoder_destroy(encoder);
  for (std::size_t p = 2; p < packets.Packets.size(); ++p) {
    const std::int64_t granule = static_cast<std::int64_t>(p - 1) * per_packet - lookahead;
    packets.Packets[p].Granule = std::min(granule, total);
  }
  return packets;
}

struct TSpeexHeaderCase {
  const char* Name;
  std::function<void(TSpeexPackets&)> Edit;
  // -1: refused; else the channel count and rate it opens with, and whether it decodes to the
  // same frames as the file before the edit.
  int Channels;
  int Rate;
  bool SameFrames;
};

void PrintTo(const TSpeexHeaderCase& c, std::ostream* os) {
  *os << c.Name;
}

std::function<void(TSpeexPackets&)> SetField(std::size_t at, std::int32_t value) {
  return [=](TSpeexPackets& p) { SetSpeexField(p.Header(), at, value); };
}

const TSpeexHeaderCase kSpeexHeaderCases[] = {
    {"AsWritten", [](TSpeexPackets&) {}, 2, 16000, true},
    {"HeaderOf79Bytes", [](TSpeexPackets& p) { p.Header().resize(79); }, -1, 0, false},
    {"ModeUnknown", SetField(kSpeexMode, 3), -1, 0, false},
    {"BitstreamVersionOfNoMode", SetField(kSpeexBitstream, 9), -1, 0, false},
    {"Rate999", SetField(kSpeexRate, 999), -1, 0, false},
    {"Rate192001", SetField(kSpeexRate, 192001), -1, 0, false},
    {"RateOfAnotherMode", SetField(kSpeexRate, 22050), 2, 22050, true},
    // As libspeex's own header leaves it, and speexdec reads it: one frame to a packet.
    {"NoFramesPerPacket", SetField(kSpeexFramesPerPacket, 0), 2, 16000, true},
    {"NegativeFramesPerPacket", SetField(kSpeexFramesPerPacket, -1), -1, 0, false},
    {"65FramesPerPacket", SetField(kSpeexFramesPerPacket, 65), -1, 0, false},
    {"NegativeExtraHeaders", SetField(kSpeexExtraHeaders, -1), -1, 0, false},
    {"65ExtraHeaders", SetField(kSpeexExtraHeaders, 65), -1, 0, false},
    {"OneExtraHeader",
     [](TSpeexPackets& p) {
       SetSpeexField(p.Header(), kSpeexExtraHeaders, 1);
       p.Packets.insert(p.Packets.begin() + 2, TOggPacket{{'x', 't', 'r', 'a'}, 0});
     },
     2, 16000, true},
    // libspeex makes a channel count outside 1 and 2 the nearest of them, as speexdec reads it.
    {"ThreeChannels", SetField(kSpeexChannels, 3), 2, 16000, true},
    {"NoAudioPackets", [](TSpeexPackets& p) { p.Packets.resize(2); }, 2, 16000, false},
};

class SpeexHeaderTest : public testing::TestWithParam<TSpeexHeaderCase> {};

// The identification header's fields at their edges: refused without a word on standard error,
// or read as speexdec reads them.
TEST_P(SpeexHeaderTest, RefusedQuietlyOrReadAsSpeexdecDoes) {
  const TSpeexHeaderCase& c = GetParam();
  TempDir dir;
  TSpeexPackets packets = SpeexPackets(dir, 1, 2);
  const std::optional<TDecoded> before = DecodeBytes(packets.Bytes());
  ASSERT_TRUE(before);
  c.Edit(packets);
  TCapturedStderr captured;
  const std::optional<TDecoded> got = DecodeBytes(packets.Bytes());
  EXPECT_EQ(captured.Text(), "");
  if (c.Channels < 0) {
    EXPECT_FALSE(got);
    return;
  }
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Channels, c.Channels);
  EXPECT_EQ(got->Rate, c.Rate);
  if (c.SameFrames) {
    EXPECT_EQ(got->Length, before->Length);
    EXPECT_TRUE(got->Bytes == before->Bytes);
  } else {
    EXPECT_EQ(got->Length, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Fields, SpeexHeaderTest, testing::ValuesIn(kSpeexHeaderCases),
                         [](const testing::TestParamInfo<TSpeexHeaderCase>& info) {
                           return std::string(info.param.Name);
                         });

// Streams that begin together: the first whose header libspeex takes is decoded; none, refused.
TEST(SpeexStreams, TheFirstStreamLibspeexTakesIsDecoded) {
  TempDir dir;
  TSpeexPackets good = SpeexPackets(dir, 1, 2);
  const std::optional<TDecoded> alone = DecodeBytes(good.Bytes());
  ASSERT_TRUE(alone);
  TSpeexPackets unknown = SpeexPackets(dir, 0, 1);
  SetSpeexField(unknown.Header(), kSpeexMode, 7);
  const std::vector<TOggPage> vorbis =
      SplitPages(Repaginated(kCodecs[0].Make(dir, 1, 1), kCodecs[0], 4000, 0x3333));
  TCapturedStderr captured;
  ExpectSameFrames(DecodeBytes(Mended(Multiplex({SplitPages(unknown.Bytes(4000, 0x1111)),
                                                 SplitPages(good.Bytes(4000, 0x2222))}))),
                   *alone);
  EXPECT_FALSE(DecodeBytes(Mended(Multiplex({SplitPages(unknown.Bytes(4000, 0x1111)), vorbis}))));
  // A stream of a codec unknown here, whose first packet is as long as a Speex header.
  const std::vector<TOggPage> foreign =
      Paginate({{std::vector<std::uint8_t>(80, 'x'), 0}, {{1, 2, 3}, 10}}, 0x4444, 1, 4000);
  EXPECT_FALSE(DecodeBytes(Mended(Multiplex({SplitPages(unknown.Bytes(4000, 0x1111)), foreign}))));
  EXPECT_EQ(captured.Text(), "");
}

// A stream whose pages carry no granule positions at all is placed by its packets: it decodes
// whole, from the encoder's delay on, to the end of its last packet; a page lost there can
// only be passed over.
TEST(SpeexStreams, WithoutGranulePositionsItIsPlacedByItsPackets) {
  TempDir dir;
  TSpeexPackets packets = SpeexPackets(dir, 1, 2, 8, 3);
  const std::optional<TDecoded> intact = DecodeBytes(packets.Bytes(300));
  ASSERT_TRUE(intact);
  for (std::size_t p = 1; p < packets.Packets.size(); ++p) packets.Packets[p].Granule = -1;
  const std::vector<std::uint8_t> bytes = packets.Bytes(300);
  const std::optional<TDecoded> got = DecodeBytes(bytes);
  ASSERT_TRUE(got);
  EXPECT_GE(got->Length, intact->Length);
  EXPECT_LT(got->Length, intact->Length + SpeexPacketFrames(packets.Header()));
  EXPECT_TRUE(std::equal(intact->Bytes.begin(), intact->Bytes.end(), got->Bytes.begin()));
  std::vector<TOggPage> pages = SplitPages(bytes);
  pages.erase(pages.begin() + static_cast<std::ptrdiff_t>(pages.size() / 2));
  const std::optional<TDecoded> holed = DecodeBytes(Mended(pages));
  ASSERT_TRUE(holed);
  EXPECT_EQ(holed->FramesRead, holed->Length);
  EXPECT_LT(holed->Length, got->Length);
}

// Narrowband frames in a wideband stream (a frame without its high band is one a wideband
// decoder takes): every frame decodes, at the header's rate, with nothing filled; at 15 kbit/s
// a frame ends inside its packet's last byte, at 8 kbit/s it fills its packet to the last bit,
// and the decoder finds nothing after it. Written frame by frame with libspeex.
TEST(SpeexFrames, NarrowbandFramesInAWidebandStreamDecode) {
  for (int quality : {8, 4}) {
    SCOPED_TRACE("quality " + std::to_string(quality));
    void* encoder = speex_encoder_init(speex_lib_get_mode(SPEEX_MODEID_NB));
    int frame_size = 0;
    speex_encoder_ctl(encoder, SPEEX_SET_QUALITY, &quality);
    speex_encoder_ctl(encoder, SPEEX_GET_FRAME_SIZE, &frame_size);
    SpeexHeader header;
    speex_init_header(&header, 16000, 1, speex_lib_get_mode(SPEEX_MODEID_WB));
    int header_size = 0;
    char* header_bytes = speex_header_to_packet(&header, &header_size);
    std::vector<TOggPacket> packets = {
        {std::vector<std::uint8_t>(header_bytes, header_bytes + header_size), 0},
        {{4, 0, 0, 0, 't', 'e', 's', 't', 0, 0, 0, 0}, 0}};
    speex_header_free(header_bytes);
    const std::vector<std::int32_t> signal = MakeSignal(1, frame_size * 50, 8000, 0.5);
    SpeexBits bits;
    speex_bits_init(&bits);
    for (int f = 0; f < 50; ++f) {
      std::vector<spx_int16_t> frame(static_cast<std::size_t>(frame_size));
      for (int i = 0; i < frame_size; ++i) {
        frame[i] = static_cast<spx_int16_t>(signal[f * frame_size + i] >> 16);
      }
      speex_bits_reset(&bits);
      speex_encode_int(encoder, frame.data(), &bits);
      char out[200];
      const int n = speex_bits_write(&bits, out, sizeof out);
      packets.push_back({std::vector<std::uint8_t>(out, out + n), (f + 1) * 320});
    }
    speex_bits_destroy(&bits);
    speex_encoder_destroy(encoder);
    EXPECT_EQ(packets[2].Bytes.size(), quality == 4 ? 20u : 38u) << "160 or 300 bits to a frame";
    TCapturedStderr captured;
    const std::optional<TDecoded> got = DecodeBytes(Mended(Paginate(packets, 0x5bee, 2, 4000)));
    EXPECT_EQ(captured.Text(), "");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->Rate, 16000);
    EXPECT_GT(got->Length, 15000);
    EXPECT_EQ(got->FilledFrames, 0);
  }
}

// Packets that hold fewer frames than the header says (cut packets): each packet's frames up
// to its end decode, the rest are silence reported as filled, and nothing is printed.
TEST(SpeexFrames, PacketsShorterThanTheHeaderSaysAreFilledQuietly) {
  TempDir dir;
  TSpeexPackets packets = SpeexPackets(dir, 1, 1);
  SetSpeexField(packets.Header(), kSpeexFramesPerPacket, 3);
  for (std::size_t p = 2; p < packets.Packets.size(); ++p) packets.Packets[p].Granule *= 3;
  TCapturedStderr captured;
  const std::optional<TDecoded> got = DecodeBytes(packets.Bytes());
  EXPECT_EQ(captured.Text(), "");
  ASSERT_TRUE(got);
  EXPECT_GT(got->Length, 0);
  EXPECT_NEAR(got->FilledFrames, got->Length * 2 / 3, got->Length / 50);
}

// Pages lost from a stream of small pages, whose packets run across them: the packets lost
// come back as silence at their place, as many as libogg drops, after the hole the stream keeps
// its time; the last page after a hole ends the stream where its granule says.
TEST(SpeexHoles, LostPagesAreFilledByTheirPackets) {
  TempDir dir;
  TSpeexPackets packets = SpeexPackets(dir, 1, 2, 8, 3);
  const std::vector<std::uint8_t> bytes = packets.Bytes(300);
  const std::optional<TDecoded> intact = DecodeBytes(bytes);
  ASSERT_TRUE(intact);
  const std::vector<TOggPage> pages = SplitPages(bytes);
  const std::int64_t per_packet = SpeexPacketFrames(packets.Header());
  struct TDrop {
    const char* Name;
    std::size_t Page;
  };
  std::size_t continued = pages.size() / 2;
  while (!pages[continued + 1].Continued()) ++continued;
  for (const TDrop& drop :
       {TDrop{"the next page continues a lost packet", continued},
        TDrop{"the last page follows", pages.size() - 2}, TDrop{"the first audio page", 2}}) {
    SCOPED_TRACE(drop.Name);
    std::vector<TOggPage> damaged = pages;
    damaged.erase(damaged.begin() + static_cast<std::ptrdiff_t>(drop.Page));
    const std::vector<std::uint8_t> damaged_bytes = Mended(damaged);
    const std::int64_t lost = static_cast<std::int64_t>(PacketsOf(bytes).size()) -
                              static_cast<std::int64_t>(PacketsOf(damaged_bytes).size());
    ASSERT_GT(lost, 0);
    const std::optional<TDecoded> got = DecodeBytes(damaged_bytes);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->Length, intact->Length);
    if (drop.Page == 2) {
      // What the codecs' delays take from the start is not filled.
      EXPECT_EQ(got->FirstFilledFrame, 0);
      EXPECT_GT(got->FilledFrames, lost * per_packet - per_packet);
      EXPECT_LE(got->FilledFrames, lost * per_packet);
      continue;
    }
    EXPECT_EQ(got->FilledFrames,
              std::min<std::int64_t>(lost * per_packet, got->Length - got->FirstFilledFrame));
    const std::vector<std::int16_t> a = AsS16(*got), b = AsS16(*intact);
    EXPECT_TRUE(std::equal(a.begin(), a.begin() + got->FirstFilledFrame * 2, b.begin()));
  }
  // The page after the hole with a granule position far past the stream's (damaged too): the
  // figure is not taken for lost packets, so no silence is put in for it, and the length is
  // what the packets left decode to (the intact stream's end trimmed at its last granule).
  std::vector<TOggPage> damaged = pages;
  damaged.erase(damaged.begin() + static_cast<std::ptrdiff_t>(continued));
  std::size_t after = continued;
  while (damaged[after].Granule() < 0) ++after;
  damaged[after].SetGranule(std::int64_t{1} << 40);
  const std::vector<std::uint8_t> damaged_bytes = Mended(damaged);
  const std::int64_t lost = static_cast<std::int64_t>(PacketsOf(bytes).size()) -
                            static_cast<std::int64_t>(PacketsOf(damaged_bytes).size());
  const std::optional<TDecoded> got = DecodeBytes(damaged_bytes);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->FilledFrames, 0);
  EXPECT_LT(got->Length, intact->Length);
  EXPECT_GE(got->Length, intact->Length - lost * per_packet);
  EXPECT_EQ(got->FramesRead, got->Length);
}

// A Vorbis file followed by a long tail of other bytes, which holds things that look like the
// start of a page (a truncated header, another version, unknown flags, a lacing table or a body
// that runs past the end): the search for the last page passes over them, and the file decodes
// as without its tail. A tail under a megabyte is left to libvorbisfile; a page-like header far
// back in the tail ends the search there. Also each seek failing in turn.
TEST(VorbisTail, PageLikeBytesInALongTailDecodeAsWithoutIt) {
  TempDir dir;
  const std::vector<std::uint8_t> bytes = kCodecs[0].Make(dir, 2, 1);
  const std::optional<TDecoded> intact = DecodeBytes(bytes);
  ASSERT_TRUE(intact);
  auto header = [](std::uint8_t version, std::uint8_t flags, std::uint8_t segments) {
    std::vector<std::uint8_t> h(27, 0);
    std::memcpy(h.data(), "OggS", 4);
    h[4] = version;
    h[5] = flags;
    h[26] = segments;
    return h;
  };

  struct TTail {
    const char* Name;
    std::size_t Size;
    // Page-like pieces and their distance from the end of the file.
    std::vector<std::pair<std::vector<std::uint8_t>, std::size_t>> Pieces;
  };
  std::vector<std::uint8_t> runs_past = header(0, 0, 1);
  runs_past.push_back(255);
  const TTail tails[] = {
      {"page-like pieces near its end",
       std::size_t{3} << 19,
       {{{'O', 'g', 'g', 'S'}, 10},
        {{'O', 'g', 'x'}, 20},
        {runs_past, 150},
        {header(0, 0, 255), 250},
        {header(0, 8, 0), 5000},
        {header(1, 0, 0), 9000}}},
      {"a tail under a megabyte", (std::size_t{1} << 20) - 4096, {}},
      {"a header far back", std::size_t{5} << 19, {{header(0, 0, 0), (std::size_t{3} << 19) + 7}}},
  };
  for (const TTail& tail : tails) {
    SCOPED_TRACE(tail.Name);
    std::vector<std::uint8_t> file = bytes;
    file.resize(bytes.size() + tail.Size, 0);
    for (const auto& [piece, from_end] : tail.Pieces) {
      std::copy(piece.begin(), piece.end(), file.end() - static_cast<std::ptrdiff_t>(from_end));
    }
    ExpectSameFrames(DecodeBytes(file), *intact);
    // (Its reads are many: the probes before Vorbis read the tail in small pieces.)
    if (tail.Pieces.size() > 1) SweepEachFailure(file, "Vorbis with a long tail", true, false);
  }
  // A tail with a byte that cannot be read: the search gives up, and libvorbisfile is left to
  // find the end itself.
  std::vector<std::uint8_t> file = bytes;
  file.resize(bytes.size() + (std::size_t{3} << 19), 0);
  auto* unreadable = new TTestFile(file);
  unreadable->ref();
  unreadable->Unreadable = file.size() - 100;
  THeld held(AdrOpenSampleSourceFromFile(unreadable, adr::FF_AUTODETECT));
  unreadable->unref();
  if (held.Source) ExpectIntactOrFilled(ReadAll(held.Source), *intact);
}

}  // namespace
}  // namespace audiere_test
