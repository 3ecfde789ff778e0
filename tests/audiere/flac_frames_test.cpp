// Native FLAC as no encoder writes it, put together frame by frame: every width FLAC has, frames
// lost, repeated, overlapping or numbered far off, frames that change the stream's format, and
// STREAMINFO blocks and ID3v2 tags with impossible fields. Each decodes to the frames at their
// own place, with the frames that could not be decoded filled and reported, or is refused.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "audiere_abi.h"
#include "decoding_support.h"
#include "fixture_writers.h"
#include "flac_stream_writer.h"
#include "test_support.h"

namespace audiere_test {
namespace {

using test_support::TempDir;

// Streams are cut into six frames of this size, so the cases below can name frames 0 to 5 and work
// out positions as multiples of it.
constexpr int kBlock = 1024;
constexpr int kFrames = 6 * kBlock;

// What a forged stream must decode to.
struct TForged {
  std::vector<std::uint8_t> Bytes;
  // When false, the test checks only that opening fails and looks at no other expectation.
  bool Opens = true;
  TFlacStreamInfo Info;                // the format reported
  std::vector<std::int32_t> Expected;  // what reading delivers, right-aligned; filled frames 0
  // Both count sample frames, not FLAC frames; -1 means that nothing was filled.
  std::int32_t Filled = 0, FirstFilled = -1;
};

struct TForgedCase {
  const char* Name;
  // Called when the test runs, so the table holds recipes rather than finished streams.
  std::function<TForged()> Make;
};

// GoogleTest finds this by argument lookup and prints the case's name in place of the object's raw
// bytes.
void PrintTo(const TForgedCase& c, std::ostream* os) {
  *os << c.Name;
}

// The total defaults to the real length of the signal; 0 writes a STREAMINFO that leaves the
// length open.
TFlacStreamInfo Info(int channels, int bits, std::uint64_t total = kFrames, int rate = 44100) {
  TFlacStreamInfo info;
  info.Rate = rate;
  info.Channels = channels;
  info.Bits = bits;
  info.Total = total;
  return info;
}

std::vector<std::int32_t> Signal(const TFlacStreamInfo& info, int frames = kFrames) {
  std::vector<std::int32_t> s = MakeSignal(info.Channels, frames, info.Rate, 0.7);
  // Moves left-aligned samples down to the stream's width, keeping the sign. At 16 bits the shift
  // is 16, at 32 bits it is 0.
  for (auto& v : s) v >>= 32 - info.Bits;
  return s;
}

// Takes its range in sample frames; the range must lie inside s, since nothing here checks it.
void Silence(std::vector<std::int32_t>& s, int channels, int from, int count) {
  std::fill_n(s.begin() + static_cast<std::ptrdiff_t>(from) * channels,
              static_cast<std::ptrdiff_t>(count) * channels, 0);
}

// Unlike FlacStream, this takes the head as ready bytes, so a stream can start with one that does
// not match its frames.
std::vector<std::uint8_t> Join(const std::vector<std::uint8_t>& head,
                               const std::vector<TFlacFrame>& frames) {
  std::vector<std::uint8_t> bytes = head;
  for (const TFlacFrame& frame : frames) {
    std::vector<std::uint8_t> f = FlacFrameBytes(frame);
    bytes.insert(bytes.end(), f.begin(), f.end());
  }
  return bytes;
}

// The result is 42 bytes long whatever the fields hold: the marker, a 4-byte block header and a
// 34-byte body. Cases rely on that to overwrite or skip the head.
std::vector<std::uint8_t> Head(const TFlacStreamInfo& info) {
  std::vector<std::uint8_t> head = {'f', 'L', 'a', 'C'};
  std::vector<std::uint8_t> block = FlacStreamInfoBlock(info, true);
  head.insert(head.end(), block.begin(), block.end());
  return head;
}

// A whole stream in order, decoded as it was written.
TForged Whole(const TFlacStreamInfo& info) {
  TForged f;
  f.Info = info;
  f.Expected = Signal(info);
  f.Bytes = FlacStream(info, FlacFrames(info, f.Expected, kBlock));
  return f;
}

// A stream whose frames (of kBlock) are changed by edit before they are written.
TForged Edited(const TFlacStreamInfo& info,
               const std::function<void(std::vector<TFlacFrame>&, TForged&)>& edit) {
  TForged f;
  f.Info = info;
  f.Expected = Signal(info);
  std::vector<TFlacFrame> frames = FlacFrames(info, f.Expected, kBlock);
  // The edit sees frames already cut from the signal and adjusts the expectations alongside. The
  // head is still written from the info passed in, so a removed frame leaves the promised total at
  // 6144.
  edit(frames, f);
  f.Bytes = Join(Head(info), frames);
  return f;
}

TForged Refused(std::vector<std::uint8_t> bytes) {
  TForged f;
  f.Bytes = std::move(bytes);
  f.Opens = false;
  return f;
}

// An ID3v2 tag of `body` bytes (its size as given, syncsafe unless forged), a footer when the
// flag says so, before a whole stream.
std::vector<std::uint8_t> Tagged(std::uint8_t flags, const std::uint8_t (&size)[4], int body) {
  const std::uint8_t header[10] = {'I', 'D', '3', 4, 0, flags, size[0], size[1], size[2], size[3]};
  const std::uint8_t footer[10] = {'3', 'D', 'I', 4, 0, flags, size[0], size[1], size[2], size[3]};
  const std::vector<std::uint8_t> stream = Whole(Info(2, 16)).Bytes;
  // The tag's real extent follows body, not the size field, so the two can disagree: 128 bytes of
  // body give 138, and 20 bytes with a footer give 40.
  const std::size_t tag = 10 + static_cast<std::size_t>(body) + (flags & 0x10 ? 10 : 0);
  std::vector<std::uint8_t> bytes(tag + stream.size(), 0);
  std::copy_n(header, 10, bytes.begin());
  if (flags & 0x10) std::copy_n(footer, 10, bytes.begin() + static_cast<std::ptrdiff_t>(tag - 10));
  std::copy(stream.begin(), stream.end(), bytes.begin() + static_cast<std::ptrdiff_t>(tag));
  return bytes;
}

const TForgedCase kForgedCases[] = {
    {"InOrder", [] { return Whole(Info(2, 16)); }},
    {"InOrderWithoutTotal", [] { return Whole(Info(2, 16, 0)); }},
    {"Mono4Bits", [] { return Whole(Info(1, 4)); }},
    {"Stereo8Bits", [] { return Whole(Info(2, 8)); }},
    {"Stereo12Bits", [] { return Whole(Info(2, 12)); }},
    {"Stereo20Bits", [] { return Whole(Info(2, 20)); }},
    {"Mono24Bits", [] { return Whole(Info(1, 24)); }},
    {"Stereo32Bits", [] { return Whole(Info(2, 32)); }},
    {"SixChannels", [] { return Whole(Info(6, 16)); }},
    // libFLAC puts back lost frames itself, from the buffers of the frame it found after them,
    // which it so writes as silence too (as `flac -F` does): that frame is lost as well.
    {"LostFramesAndTheFrameAfterThem",
     [] {
       return Edited(Info(2, 16), [](std::vector<TFlacFrame>& frames, TForged& f) {
         // Takes out frames 2 and 3. Frame 4 is lost with them, so the silence covers sample
         // frames 2048 to 5119 and sound returns with frame 5.
         frames.erase(frames.begin() + 2, frames.begin() + 4);
         Silence(f.Expected, 2, 2 * kBlock, 3 * kBlock);
         f.Filled = 3 * kBlock;
         f.FirstFilled = 2 * kBlock;
       });
     }},
    {"LostFramesAt8Bits",
     [] {
       return Edited(Info(2, 8, 0), [](std::vector<TFlacFrame>& frames, TForged& f) {
         // Only frame 2 is removed, but frame 3 goes with it: 2048 sample frames from 2048 on. At
         // this width silence is delivered as 0x80 bytes, which ExpectedBytes takes care of.
         frames.erase(frames.begin() + 2);
         Silence(f.Expected, 2, 2 * kBlock, 2 * kBlock);
         f.Filled = 2 * kBlock;
         f.FirstFilled = 2 * kBlock;
       });
     }},
    {"TwoLostStretches",
     [] {
       return Edited(Info(2, 16, 0), [](std::vector<TFlacFrame>& frames, TForged& f) {
         // The later frame is erased first, so that index 1 still means the second frame. Each
         // loss costs two blocks, and FirstFilled names the earlier stretch.
         frames.erase(frames.begin() + 4);
         frames.erase(frames.begin() + 1);
         Silence(f.Expected, 2, 1 * kBlock, 2 * kBlock);
         Silence(f.Expected, 2, 4 * kBlock, 2 * kBlock);
         f.Filled = 4 * kBlock;
         f.FirstFilled = kBlock;
       });
     }},
    // After a frame shorter than 16 libFLAC puts nothing back: the frame after the loss stays.
    {"LostFramesAfterAShortFrame",
     [] {
       return Edited(Info(2, 16), [](std::vector<TFlacFrame>& frames, TForged& f) {
         // Frame 2 shrinks to 8 sample frames, 16 interleaved values. With frame 3 gone, the gap
         // runs from 2056 to 4095, which is 2040 sample frames, and frame 4 is expected intact.
         frames[2].Samples.resize(8 * 2);
         frames.erase(frames.begin() + 3);
         Silence(f.Expected, 2, 2 * kBlock + 8, 2 * kBlock - 8);
         f.Filled = 2 * kBlock - 8;
         f.FirstFilled = 2 * kBlock + 8;
       });
     }},
    {"DamageBeforeTheFirstFrame",
     [] {
       TForged f = Whole(Info(2, 16));
       // Byte 40 lies past the 10-byte frame header and the subframe's type byte, so the header's
       // CRC-8 still holds while the frame's CRC-16 no longer does. The whole first block is then
       // expected as silence.
       f.Bytes[Head(f.Info).size() + 40] ^= 0x55;  // a sample of the first frame
       Silence(f.Expected, 2, 0, kBlock);
       f.Filled = kBlock;
       f.FirstFilled = 0;
       return f;
     }},
    {"LastFrameRepeated",
     [] {
       return Edited(Info(2, 16), [](std::vector<TFlacFrame>& frames, TForged&) {
         // The copy carries the same first sample number, 5120, so it adds nothing to the expected
         // output.
         frames.push_back(frames.back());
       });
     }},
    {"OverlappingFrameCutToWhatFollows",
     [] {
       TForged f;
       f.Info = Info(2, 16);
       f.Expected = Signal(f.Info);
       std::vector<TFlacFrame> frames = FlacFrames(f.Info, f.Expected, kBlock);
       // The third frame starts half a block early, and those after it follow it.
       std::vector<std::int32_t> rest(f.Expected.begin() + 3 * kBlock, f.Expected.end());
       std::vector<TFlacFrame> after = FlacFrames(f.Info, rest, kBlock, 3 * kBlock / 2);
       frames.resize(2);
       frames.insert(frames.end(), after.begin(), after.end());
       f.Bytes = Join(Head(f.Info), frames);
       return f;
     }},
    {"FrameNumberedFarAhead",
     [] {
       return Edited(Info(2, 16, 0), [](std::vector<TFlacFrame>& frames, TForged& f) {
         // The jump is 33554432 sample frames. Only the one misnumbered block may be filled, not
         // the distance to its number, and frame 3 goes on at 3072.
         frames[2].Start += std::uint64_t{1} << 25;
         Silence(f.Expected, 2, 2 * kBlock, kBlock);
         f.Filled = kBlock;
         f.FirstFilled = 2 * kBlock;
       });
     }},
    {"FrameBeyondTheTotal",
     [] {
       return Edited(Info(2, 16), [](std::vector<TFlacFrame>& frames, TForged&) {
         TFlacFrame extra = frames[0];
         // Numbered 6144, the first position after the announced total, so it must not lengthen
         // the stream.
         extra.Start = kFrames;
         frames.push_back(extra);
       });
     }},
    {"FirstFrameNumberedPastZero",
     [] {
       return Edited(Info(2, 16, 0), [](std::vector<TFlacFrame>& frames, TForged&) {
         // The first frame claims sample 10240, yet reading is expected to begin with it at
         // position 0, without a filled stretch before it.
         for (TFlacFrame& frame : frames) frame.Start += 10 * kBlock;
       });
     }},
    // A stream cut short promises frames it does not hold: it is as long as what is left.
    {"CutAfterItsFourthFrame",
     [] {
       return Edited(Info(2, 16), [](std::vector<TFlacFrame>& frames, TForged& f) {
         // The head still promises 6144 sample frames, but 4096 are expected and the missing end
         // is not counted as filled.
         frames.resize(4);
         f.Expected.resize(4 * kBlock * 2);
       });
     }},
    {"CutInsideItsFifthFrame",
     [] {
       TForged f = Whole(Info(2, 16));
       // Drops the sixth frame, whose length is found by building it again, and 100 bytes more.
       // The fifth frame thereby loses its end and its CRC-16, leaving four usable ones.
       f.Bytes.resize(f.Bytes.size() -
                      FlacFrameBytes(FlacFrames(f.Info, f.Expected, kBlock)[5]).size() - 100);
       f.Expected.resize(4 * kBlock * 2);
       return f;
     }},
    {"FirstFrameNumberedPastZeroWithATotal",
     [] {
       return Edited(Info(2, 16), [](std::vector<TFlacFrame>& frames, TForged&) {
         for (TFlacFrame& frame : frames) frame.Start += 10 * kBlock;
       });
     }},
    {"TotalPastAFrameCount",
     [] {
       // 2^33 does not fit the 32-bit lengths the test compares, so the length must come from the
       // frames that are there.
       TForged f = Whole(Info(2, 16, std::uint64_t{1} << 33));
       return f;
     }},
    // A frame of another format ends the stream there, as `flac` stops there.
    {"ChannelsChangeMidway",
     [] {
       return Edited(Info(2, 16), [](std::vector<TFlacFrame>& frames, TForged& f) {
         for (std::size_t i = 3; i < frames.size(); ++i) {
           frames[i].Channels = 1;
           // Halving the values along with the channel count keeps the block at 1024 sample
           // frames, so the numbering stays consistent and only the format differs.
           frames[i].Samples.resize(frames[i].Samples.size() / 2);
         }
         f.Expected.resize(3 * kBlock * 2);
       });
     }},
    {"WidthChangesMidway",
     [] {
       return Edited(Info(2, 16), [](std::vector<TFlacFrame>& frames, TForged& f) {
         for (std::size_t i = 3; i < frames.size(); ++i) {
           frames[i].Bits = 24;
           // Scales the 16-bit values by 8 more bits, so they keep their level at 24 bits.
           for (auto& v : frames[i].Samples) v *= 256;
         }
         f.Expected.resize(3 * kBlock * 2);
       });
     }},
    // Where the total holds, the frames after one of another format are filled.
    {"OneFrameOfAnotherWidthAt8Bits",
     [] {
       return Edited(Info(2, 8), [](std::vector<TFlacFrame>& frames, TForged& f) {
         // The 8-bit values remain valid at 16 bits. Frame 5 is untouched but is expected to be
         // lost too: the silence runs from 4096 to the total of 6144.
         frames[4].Bits = 16;
         Silence(f.Expected, 2, 4 * kBlock, 2 * kBlock);
         f.Filled = 2 * kBlock;
         f.FirstFilled = 4 * kBlock;
       });
     }},
    {"EveryFrameOfAnotherChannelCount",
     [] {
       TFlacStreamInfo stereo = Info(2, 16);
       TFlacStreamInfo mono = Info(1, 16);
       // The frames are sound in themselves, but none has the single channel the head announces.
       return Refused(Join(Head(mono), FlacFrames(stereo, Signal(stereo), kBlock)));
     }},
    {"StreamInfoRateZero",
     [] {
       TFlacStreamInfo info = Info(2, 16);
       std::vector<std::uint8_t> bytes = Whole(info).Bytes;
       info.Rate = 0;
       std::vector<std::uint8_t> head = Head(info);
       // Both heads have the same length, so this swaps the rate in place. The frames still name
       // 44100 in their own headers, which must not rescue the stream.
       std::copy(head.begin(), head.end(), bytes.begin());
       return Refused(bytes);
     }},
    {"StreamInfoOfThreeBits",
     [] {
       // FLAC's narrowest sample is 4 bits. The frame header has no code for 3, so it refers back
       // to STREAMINFO.
       TFlacStreamInfo info = Info(1, 3);
       return Refused(FlacStream(info, FlacFrames(info, Signal(info), kBlock)));
     }},
    {"NoStreamInfo",
     [] {
       TFlacStreamInfo info = Info(2, 16);
       std::vector<std::uint8_t> head = {'f', 'L', 'a', 'C'};
       std::vector<std::uint8_t> padding =
           FlacMetadataBlock(1, true, std::vector<std::uint8_t>(34));
       head.insert(head.end(), padding.begin(), padding.end());
       return Refused(Join(head, FlacFrames(info, Signal(info), kBlock)));
     }},
    {"SecondStreamInfoIsPassedOver",
     [] {
       TForged f = Whole(Info(2, 16));
       std::vector<std::uint8_t> first = FlacStreamInfoBlock(f.Info, false);
       // The second block contradicts the first in every field; the expectations keep the first
       // one's format and length.
       std::vector<std::uint8_t> second = FlacStreamInfoBlock(Info(1, 8, 100, 8000), true);
       first.insert(first.end(), second.begin(), second.end());
       std::vector<std::uint8_t> bytes = {'f', 'L', 'a', 'C'};
       bytes.insert(bytes.end(), first.begin(), first.end());
       bytes.insert(bytes.end(), f.Bytes.begin() + static_cast<std::ptrdiff_t>(Head(f.Info).size()),
                    f.Bytes.end());
       f.Bytes = bytes;
       return f;
     }},
    {"Id3TagBefore",
     [] {
       TForged f = Whole(Info(2, 16));
       // A syncsafe size carries 7 bits in a byte, so {0, 0, 1, 0} means 128 and matches the body.
       f.Bytes = Tagged(0, {0, 0, 1, 0}, 128);
       return f;
     }},
    // libFLAC finds no stream after a tag's footer, nor does `flac`.
    {"Id3TagWithAFooterBefore",
     [] {
       return Refused(Tagged(0x10, {0, 0, 0, 20}, 20));
     }},
    {"Id3TagOfAnImpossibleSize",
     [] {
       // 0x94 has its top bit set, which a syncsafe byte may not have. Its lower bits give 20, the
       // true body size, so a reader that masked the bit would find the stream.
       return Refused(Tagged(0, {0, 0, 0, 0x94}, 20));
     }},
    {"Id3TagPastTheEnd",
     [] {
       // The size reads as 127 * 2^21, or 266338304 bytes, far more than the file holds.
       return Refused(Tagged(0, {0x7F, 0, 0, 0}, 20));
     }},
    {"ShorterThanAnyStream",
     [] {
       // The marker and half of a metadata block header.
       return Refused({'f', 'L', 'a', 'C', 0, 0});
     }},
};

// Turns the expected samples into the bytes a reader gets: widths are rounded up to 8, 16, 24 or
// 32 bits, samples moved to the top of that width and stored low byte first. A 12-bit -3 becomes
// 0xFFD0, stored as D0 FF.
std::vector<std::uint8_t> ExpectedBytes(const TForged& f) {
  const int width = f.Info.Bits <= 8 ? 8 : f.Info.Bits <= 16 ? 16 : f.Info.Bits <= 24 ? 24 : 32;
  std::vector<std::uint8_t> bytes;
  for (std::int32_t v : f.Expected) {
    std::uint32_t u = static_cast<std::uint32_t>(v) << (width - f.Info.Bits);
    // 8-bit output is unsigned, so silence is 0x80; a 4-bit -3 is shifted to 0xD0 and ends as
    // 0x50.
    if (width == 8) u ^= 0x80;
    for (int b = 0; b < width / 8; ++b) bytes.push_back(static_cast<std::uint8_t>(u >> (8 * b)));
  }
  return bytes;
}

class ForgedFlacTest : public testing::TestWithParam<TForgedCase> {};

// Writes the forged bytes to a file, opens it with the format left to detection, and compares
// format, length, fill report and data. A second read after a seek then has to agree with the
// first.
TEST_P(ForgedFlacTest, DecodesItsFramesInPlaceOrIsRefused) {
  const TForged f = GetParam().Make();
  TempDir dir;
  test_support::WriteFileBytes(dir / "in.flac", f.Bytes.data(), f.Bytes.size());
  adr::SampleSource* source = AdrOpenSampleSource((dir / "in.flac").c_str(), adr::FF_AUTODETECT);
  if (!f.Opens) {
    EXPECT_EQ(source, nullptr);
    if (source) {
      source->ref();
      source->unref();
    }
    return;
  }
  ASSERT_NE(source, nullptr);
  source->ref();
  const TDecoded d = ReadAll(source);
  EXPECT_EQ(d.Channels, f.Info.Channels);
  EXPECT_EQ(d.Rate, f.Info.Rate);
  const std::int32_t frames = static_cast<std::int32_t>(f.Expected.size()) / f.Info.Channels;
  EXPECT_EQ(d.Length, frames);
  EXPECT_EQ(d.FramesRead, frames);
  EXPECT_EQ(d.FilledFrames, f.Filled);
  EXPECT_EQ(d.FirstFilledFrame, f.FirstFilled);
  // Decoded and filled sample frames must add up to the length, so a gap cannot be counted as
  // sound.
  EXPECT_EQ(d.FramesDecoded, frames - f.Filled);
  // Comparing inside EXPECT_TRUE keeps a failure from printing the contents of both buffers.
  EXPECT_TRUE(d.Bytes == ExpectedBytes(f));
  // Read again from a place in the middle: the same frames.
  const std::int32_t frame_bytes = d.Channels * AdrGetSampleSize(d.Format);
  // The extra 7 lands inside a block instead of on its edge: 3079 for 6144 sample frames, 1543 for
  // the shortest case of 3072. Both leave room for the 100 read below.
  const std::int32_t at = frames / 2 + 7;
  source->setPosition(at);
  std::vector<std::uint8_t> piece(static_cast<std::size_t>(frame_bytes) * 100);
  source->read(100, piece.data());
  // Where the seek lands in a filled stretch, as with the lost frames 2 and 3, this also checks
  // that silence is delivered again.
  EXPECT_TRUE(std::equal(piece.begin(), piece.end(), d.Bytes.begin() + at * frame_bytes));
  source->unref();
}

INSTANTIATE_TEST_SUITE_P(Streams, ForgedFlacTest, testing::ValuesIn(kForgedCases),
                         [](const testing::TestParamInfo<TForgedCase>& info) {
                           return std::string(info.param.Name);
                         });

}  // namespace
}  // namespace audiere_test
