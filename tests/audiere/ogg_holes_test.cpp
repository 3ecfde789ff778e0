// Holes in Ogg Vorbis and Opus streams at their edges: read in small pieces, a stream gives what
// one read gives. In Vorbis a hole where nothing was lost (pages numbered on from another count,
// in the middle or at the very end) loses nothing; libopusfile starts its decoder afresh after any
// hole, and what that loses is filled. A granule position that jumps far ahead on one page is no
// loss.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <functional>
#include <string>

#include "audiere_abi.h"
#include "decoding_support.h"
#include "fixture_writers.h"
#include "test_support.h"

namespace audiere_test {
namespace {

using test_support::TempDir;

struct TPage {
  std::size_t At, Size;
};

// Steps from page to page by the sizes in the headers, so the bytes must be whole pages from
// offset 0 on. Byte 26 counts the lacing values, which add up to the body: two values of 255 and
// 10 make a page of 27 + 2 + 265 = 294 bytes.
std::vector<TPage> OggPages(const std::vector<std::uint8_t>& b) {
  std::vector<TPage> pages;
  for (std::size_t at = 0; at + 27 <= b.size();) {
    const std::size_t segments = b[at + 26];
    std::size_t size = 27 + segments;
    for (std::size_t i = 0; i < segments; ++i) size += b[at + 27 + i];
    pages.push_back({at, size});
    at += size;
  }
  return pages;
}

// Little-endian, so the loop starts at the highest byte: 0x34 0x12 gives 0x1234.
std::uint64_t Field(const std::vector<std::uint8_t>& b, std::size_t at, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | b[at + static_cast<std::size_t>(i)];
  return v;
}

void SetField(std::vector<std::uint8_t>& b, std::size_t at, int bytes, std::uint64_t v) {
  for (int i = 0; i < bytes; ++i)
    b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Needed after an edit to a page's bytes: libogg drops a page whose checksum does not match, and
// the case would then test a lost page instead of the edited field.
void MendChecksum(std::vector<std::uint8_t>& b, const TPage& page) {
  // Ogg computes the checksum with its own field taken as zero, so the old value has to go before
  // the loop reads the page.
  SetField(b, page.At + 22, 4, 0);
  std::uint32_t crc = 0;
  for (std::size_t i = page.At; i < page.At + page.Size; ++i) {
    crc ^= static_cast<std::uint32_t>(b[i]) << 24;
    for (int k = 0; k < 8; ++k) crc = crc & 0x80000000u ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  }
  SetField(b, page.At + 22, 4, crc);
}

// The audio pages: those after the headers that carry a granule position.
std::vector<TPage> AudioPages(const std::vector<std::uint8_t>& b) {
  std::vector<TPage> pages = OggPages(b);
  std::vector<TPage> audio;
  for (std::size_t i = 2; i < pages.size(); ++i) {
    // A page on which no packet ends carries -1, which is all ones in Field's unsigned result.
    if (Field(b, pages[i].At + 6, 8) != ~std::uint64_t{0}) audio.push_back(pages[i]);
  }
  return audio;
}

// One edit of an intact file and what it does to the stream. Hole and Lost are kept apart because
// the two codecs differ where a hole loses no data: the test expects nothing filled from Vorbis,
// but some filling from Opus.
struct THoleCase {
  const char* Name;
  // Edits the file.
  std::function<void(std::vector<std::uint8_t>&)> Edit;
  bool Hole;  // libogg reports one
  bool Lost;  // audio data is missing
};

void PrintTo(const THoleCase& c, std::ostream* os) {
  *os << c.Name;
}

const THoleCase kHoleCases[] = {
    {"PageLostReadInPieces",
     [](std::vector<std::uint8_t>& b) {
       // Of 20 audio pages this takes the one at index 8. The pages after it keep their numbers
       // and checksums, so the step in the numbering is what shows the loss and nothing needs
       // mending.
       std::vector<TPage> pages = AudioPages(b);
       const TPage lost = pages[pages.size() * 2 / 5];
       b.erase(b.begin() + static_cast<std::ptrdiff_t>(lost.At),
               b.begin() + static_cast<std::ptrdiff_t>(lost.At + lost.Size));
     },
     true, true},
    {"PagesNumberedOnInTheMiddle",
     [](std::vector<std::uint8_t>& b) {
       std::vector<TPage> pages = AudioPages(b);
       // The same 1000 is added to each audio page from a quarter of the way on, so the numbering
       // jumps at the first of them and runs on by ones after it.
       for (std::size_t i = pages.size() / 4; i < pages.size(); ++i) {
         SetField(b, pages[i].At + 18, 4, Field(b, pages[i].At + 18, 4) + 1000);
         MendChecksum(b, pages[i]);
       }
     },
     true, false},
    {"LastPageNumberedOn",
     [](std::vector<std::uint8_t>& b) {
       // No page follows this one, so the decoder meets the hole with only the stream's last
       // packets still to come.
       const TPage last = AudioPages(b).back();
       SetField(b, last.At + 18, 4, Field(b, last.At + 18, 4) + 1000);
       MendChecksum(b, last);
     },
     true, false},
    {"GranuleFarAheadOnOnePage",
     [](std::vector<std::uint8_t>& b) {
       std::vector<TPage> pages = AudioPages(b);
       const TPage page = pages[pages.size() / 2];
       // 200000 frames are about 4.2 seconds at 48000. The page numbers stay as they are, so
       // libogg sees no hole, and the next page's position falls back to the true count.
       SetField(b, page.At + 6, 8, Field(b, page.At + 6, 8) + 200000);
       MendChecksum(b, page);
     },
     false, false},
};

class OggHoleTest : public testing::TestWithParam<THoleCase> {};

// Decodes the same file either by one read of its whole length or through ReadAll, and collects
// the same figures both ways so that the test can compare them. A file that does not open gives a
// default TDecoded.
TDecoded DecodeFile(const std::filesystem::path& path, bool at_once) {
  adr::SampleSource* source = AdrOpenSampleSource(path.c_str(), adr::FF_AUTODETECT);
  TDecoded d;
  if (!source) return d;
  source->ref();
  if (at_once) {
    source->getFormat(&d.Channels, &d.Rate, &d.Format);
    d.Length = source->getLength();
    // Two bytes a sample, as the source delivers 16-bit samples for these files: 8 seconds of
    // stereo at 48000 take 384000 * 2 * 2 = 1536000 bytes.
    d.Bytes.resize(static_cast<std::size_t>(d.Length) * d.Channels * 2);
    d.FramesDecoded = source->read(d.Length, d.Bytes.data());
    d.FramesRead = source->getPosition();
    AdrGetSourceDamage(source, &d.FilledFrames, &d.FirstFilledFrame);
  } else {
    d = ReadAll(source);
  }
  source->unref();
  return d;
}

TEST_P(OggHoleTest, FillsWhatWasLostAndNothingElse) {
  const THoleCase& c = GetParam();
  for (int sf_format : {SF_FORMAT_OGG | SF_FORMAT_VORBIS, SF_FORMAT_OGG | SF_FORMAT_OPUS}) {
    SCOPED_TRACE(sf_format);
    TempDir dir;
    const int rate = 48000;
    ASSERT_TRUE(
        WriteWithSndfile(dir / "intact", sf_format, 2, rate, MakeSignal(2, 8 * rate, rate, 0.5)));
    std::vector<std::uint8_t> bytes = test_support::ReadFileBytes(dir / "intact");
    c.Edit(bytes);
    const bool vorbis = sf_format == (SF_FORMAT_OGG | SF_FORMAT_VORBIS);
    // Vorbis loses frames only where data is missing, Opus at any hole. PagesNumberedOnInTheMiddle
    // is therefore lossless for Vorbis and not for Opus, while GranuleFarAheadOnOnePage is
    // lossless for both.
    const bool lossless = !c.Lost && (vorbis || !c.Hole);
    test_support::WriteFileBytes(dir / "edited", bytes.data(), bytes.size());
    const TDecoded whole = DecodeFile(dir / "edited", true);
    const TDecoded pieces = DecodeFile(dir / "edited", false);
    // Without this, two empty results would compare equal below and pass.
    ASSERT_GT(whole.Length, 0);
    EXPECT_EQ(pieces.Length, whole.Length);
    EXPECT_TRUE(pieces.Bytes == whole.Bytes);
    EXPECT_EQ(pieces.FilledFrames, whole.FilledFrames);
    EXPECT_EQ(pieces.FirstFilledFrame, whole.FirstFilledFrame);
    if (lossless) {
      const TDecoded intact = DecodeFile(dir / "intact", true);
      EXPECT_EQ(whole.FilledFrames, 0);
      EXPECT_EQ(whole.Length, intact.Length);
      EXPECT_TRUE(whole.Bytes == intact.Bytes);
    } else {
      EXPECT_GT(whole.FilledFrames, 0);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Edges, OggHoleTest, testing::ValuesIn(kHoleCases),
                         [](const testing::TestParamInfo<THoleCase>& info) {
                           return std::string(info.param.Name);
                         });

}  // namespace
}  // namespace audiere_test
