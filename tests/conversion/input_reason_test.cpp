// What the reason after "Error: Could not read" says: what stopped the decoding library, or
// what a file's first bytes look like.
#include "common/input_reason.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "audiere_abi.h"
#include "platform/platform.h"
#include "test_support.h"

namespace {

struct TContentCase {
  const char* Name;
  std::string Head;
  std::string Description;
  bool Audio;
};

void PrintTo(const TContentCase& c, std::ostream* os) {
  *os << c.Name;
}

class DescribeContentTest : public testing::TestWithParam<TContentCase> {};

TEST_P(DescribeContentTest, NamesWhatTheBytesLookLike) {
  const TContentCase& c = GetParam();
  bool audio = !c.Audio;
  EXPECT_EQ(DescribeContent(c.Head, audio), c.Description);
  EXPECT_EQ(audio, c.Audio);
}

std::string WithModMagic() {
  std::string head(1080, '\0');
  return head + "M.K.";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DescribeContentTest,
    testing::Values(
        TContentCase{"Wave", std::string("RIFF\x24\0\0\0WAVEfmt ", 16), "a RIFF/WAVE file", true},
        TContentCase{"Rifx", std::string("RIFX\0\0\0\x24WAVEfmt ", 16),
                     "a RIFX (big-endian WAVE) file", true},
        TContentCase{"OtherRifx",
                     std::string("RIFX\0\0\0\x24"
                                 "AVI LIST",
                                 16),
                     "a RIFX file", false},
        TContentCase{"LittleEndianAu", std::string("dns.\x18\0\0\0", 8), "a Sun AU file", true},
        TContentCase{"OtherRiff", std::string("RIFF\x24\0\0\0AVI LIST", 16), "an AVI video", false},
        TContentCase{"Aiff",
                     std::string("FORM\0\0\0\x10"
                                 "AIFF",
                                 12),
                     "an AIFF file", true},
        TContentCase{"Aifc",
                     std::string("FORM\0\0\0\x10"
                                 "AIFC",
                                 12),
                     "an AIFF file", true},
        TContentCase{"Svx",
                     std::string("FORM\0\0\0\x10"
                                 "8SVX",
                                 12),
                     "an Amiga 8SVX file", true},
        TContentCase{"WebP", std::string("RIFF\x24\0\0\0WEBPVP8 ", 16), "a WebP image", false},
        TContentCase{"Id3", "ID3\x04", "MP3 audio with an ID3 tag", true},
        TContentCase{"MpegFrame", "\xff\xfb\x90\x64", "MPEG audio", true},
        TContentCase{"FfWithoutFrameSync", std::string("\xff\x1f\0\0", 4), "", false},
        TContentCase{"Ogg", "OggS\0", "an Ogg stream", true},
        TContentCase{"Flac", "fLaC\0\0\0\x22", "FLAC audio", true},
        TContentCase{"Module", WithModMagic(), "a MOD module", true},
        TContentCase{"Zip", "PK\x03\x04rest", "a ZIP archive", false},
        TContentCase{"Pdf", "%PDF-1.7\n", "a PDF document", false},
        TContentCase{"Midi", "MThd\0\0\0\x06", "a MIDI file (notes, not sound)", false},
        TContentCase{"Mp4",
                     std::string("\0\0\0\x20"
                                 "ftypM4A ",
                                 12),
                     "an MP4 or M4A file", false},
        TContentCase{"Text", "title,artist\nsong,band\n", "text", false},
        TContentCase{"Utf8Text", "Köln – 東京\n", "text", false},
        TContentCase{"Utf8CutAtTheEnd", "caf\xc3", "text", false},
        TContentCase{"TabsAndCarriageReturns", "a\tb\r\n", "text", false},
        TContentCase{"Utf8FourBytes", "\xf0\x9f\x8e\xb5 song\n", "text", false},
        TContentCase{"Binary", std::string("\x00\x01\x02\x03", 4), "", false},
        TContentCase{"Empty", "", "", false}),
    [](const testing::TestParamInfo<TContentCase>& info) { return std::string(info.param.Name); });

// What the library says of a failed open comes before the first bytes, which cannot show a read
// that failed or memory that ran out; what the path is now (gone, a folder) comes first of all.
TEST(InputFailureReason, SaysWhatStoppedTheLibraryBeforeWhatTheBytesLookLike) {
  const test_support::TempDir dir;
  test_support::WriteFileText(dir / "in.wav", std::string("RIFF\x24\0\0\0WAVEfmt ", 16));
  std::filesystem::create_directory(dir / "folder");
  const std::string damaged =
      "looks like a RIFF/WAVE file, but the decoding library cannot decode it (damaged, cut "
      "short, or an encoding it lacks)";
  const struct {
    const char* Name;
    const char* File;
    TOpenFailure Failure;
    std::string Reason;
  } cases[] = {
      {"a library that does not say", "in.wav", {0, 0}, damaged},
      {"no audio it decodes", "in.wav", {adr::OPEN_NO_AUDIO, 0}, damaged},
      {"a read that failed", "in.wav", {adr::OPEN_READ_FAILED, EIO}, platform::ErrorText(EIO)},
      {"a read that failed without an error number",
       "in.wav",
       {adr::OPEN_READ_FAILED, 0},
       "a read of it failed"},
      {"memory that ran out", "in.wav", {adr::OPEN_OUT_OF_MEMORY, 0}, "out of memory"},
      {"a file gone since", "gone.wav", {adr::OPEN_READ_FAILED, EIO}, "No such file or directory"},
      {"a folder", "folder", {adr::OPEN_OUT_OF_MEMORY, 0}, "Is a directory"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(InputFailureReason((dir / c.File).string(), c.Failure), c.Reason) << c.Name;
  }
}

}  // namespace
