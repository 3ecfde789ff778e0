// What the reason after "Error: Could not read" says: what stopped the decoding library, or
// what a file's first bytes look like.
#include "common/input_reason.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "audiere_abi.h"
#include "platform/platform.h"
#include "test_support.h"

namespace {

// Checks how the reason for an unreadable input is put together. DescribeContent turns leading
// bytes into a phrase and an audio flag; one table feeds it hand-written heads, and a second test
// feeds it files that libsndfile has just written, so the signatures are those of a real encoder.
// InputFailureReason then ranks three sources of knowledge: what the path is now, what kind of
// failure was reported, and that phrase. The failures are passed in as plain values, so no file
// has to make a decoder fail.
struct TContentCase {
  const char* Name;
  std::string Head;
  std::string Description;
  bool Audio;
};

// GoogleTest finds this by argument-dependent lookup and shows the name in a failure; without it
// the parameter would be printed as raw bytes.
void PrintTo(const TContentCase& c, std::ostream* os) {
  *os << c.Name;
}

class DescribeContentTest : public testing::TestWithParam<TContentCase> {};

TEST_P(DescribeContentTest, NamesWhatTheBytesLookLike) {
  const TContentCase& c = GetParam();
  // The flag starts as the opposite of the expected answer, so a DescribeContent that forgets to
  // set it fails for audio and for other content alike. For "Zip" it starts true and must come
  // back false.
  bool audio = !c.Audio;
  EXPECT_EQ(DescribeContent(c.Head, audio), c.Description);
  EXPECT_EQ(audio, c.Audio);
}

std::string WithModMagic() {
  // The first 1080 bytes are zeros and tell nothing, so the module can be known by the four bytes
  // at offset 1080 alone. A head shorter than 1084 bytes could not show them.
  std::string head(1080, '\0');
  return head + "M.K.";
}

// Heads with zero bytes that matter pass an explicit length, because a std::string made from a
// plain literal ends at the first zero: "Ogg" is just the four bytes "OggS". Some literals are
// split because a hex escape swallows the hex digits after it; "\x10" followed directly by "AIFF"
// would take the A too. "Utf8CutAtTheEnd" ends on the first byte of a two-byte character, as a
// head cut at a fixed size may, and still counts as text.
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

// Every family with a signature that the decoding library decodes through libsndfile, as
// libsndfile writes it: a file of it that the library refuses (damaged, cut short) is named as
// audio it could not decode, never as a format it does not open.
TEST(DescribeContent, NamesEveryFamilyTheLibraryDecodesThroughLibsndfileAsAudio) {
  // Format joins container, encoding and, where it matters, byte order in one libsndfile value.
  // Byte order can change the signature: for WAV it also changes the description (RIFF or RIFX),
  // while for AU, IRCAM and PARIS both orders must give the same one.
  const struct {
    const char* Name;
    int Format;
    int Channels;
    int Rate;
    const char* Description;
  } cases[] = {
      {"WAV", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, "a RIFF/WAVE file"},
      {"RIFX", SF_FORMAT_WAV | SF_FORMAT_PCM_16 | SF_ENDIAN_BIG, 2, 44100,
       "a RIFX (big-endian WAVE) file"},
      {"RF64", SF_FORMAT_RF64 | SF_FORMAT_PCM_16, 2, 44100, "an RF64 file"},
      {"Wave64", SF_FORMAT_W64 | SF_FORMAT_PCM_16, 2, 44100, "a Wave64 file"},
      {"AIFF", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 2, 44100, "an AIFF file"},
      {"AIFC", SF_FORMAT_AIFF | SF_FORMAT_ULAW, 2, 44100, "an AIFF file"},
      {"CAF", SF_FORMAT_CAF | SF_FORMAT_PCM_16, 2, 44100, "a CAF file"},
      {"AU", SF_FORMAT_AU | SF_FORMAT_PCM_16 | SF_ENDIAN_BIG, 2, 44100, "a Sun AU file"},
      {"AU little-endian", SF_FORMAT_AU | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE, 2, 44100,
       "a Sun AU file"},
      {"IRCAM", SF_FORMAT_IRCAM | SF_FORMAT_PCM_16 | SF_ENDIAN_BIG, 2, 44100, "an IRCAM file"},
      {"IRCAM little-endian", SF_FORMAT_IRCAM | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE, 2, 44100,
       "an IRCAM file"},
      {"NIST", SF_FORMAT_NIST | SF_FORMAT_PCM_16, 2, 44100, "a NIST SPHERE file"},
      {"VOC", SF_FORMAT_VOC | SF_FORMAT_PCM_16, 2, 44100, "a Creative VOC file"},
      {"8SVX", SF_FORMAT_SVX | SF_FORMAT_PCM_S8, 1, 22050, "an Amiga 8SVX file"},
      {"16SV", SF_FORMAT_SVX | SF_FORMAT_PCM_16, 1, 22050, "an Amiga 16SV file"},
      {"PARIS", SF_FORMAT_PAF | SF_FORMAT_PCM_16 | SF_ENDIAN_BIG, 2, 44100,
       "an Ensoniq PARIS file"},
      {"PARIS little-endian", SF_FORMAT_PAF | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE, 2, 44100,
       "an Ensoniq PARIS file"},
      {"AVR", SF_FORMAT_AVR | SF_FORMAT_PCM_16, 2, 44100, "an AVR file"},
      {"PVF", SF_FORMAT_PVF | SF_FORMAT_PCM_16, 1, 8000, "a PVF file"},
      {"WVE", SF_FORMAT_WVE | SF_FORMAT_ALAW, 1, 8000, "a Psion WVE file"},
      {"MATLAB 5", SF_FORMAT_MAT5 | SF_FORMAT_PCM_16, 2, 44100, "a MATLAB 5 file"},
      {"XI", SF_FORMAT_XI | SF_FORMAT_DPCM_16, 1, 44100, "an XI instrument"},
      {"FLAC", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 44100, "FLAC audio"},
      {"Ogg Vorbis", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 2, 44100, "an Ogg stream"},
  };
  const test_support::TempDir dir;
  // Holds 8820 values, and the write below takes 4410 of them at most: 2205 frames of two channels
  // or 4410 frames of one.
  const std::vector<short> frames(2 * 4410, 1000);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // One path serves all cases, since opening it for writing discards the previous case's file.
    // It has no extension that could hint at the format.
    const std::string path = (dir / "file").string();
    SF_INFO info{};
    info.channels = c.Channels;
    info.samplerate = c.Rate;
    info.format = c.Format;
    // The assertion stops the test before a null handle reaches the write. sf_strerror(nullptr)
    // gives the reason for the latest failed open, for example an encoding this libsndfile was
    // built without.
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    sf_writef_short(file, frames.data(), 4410 / c.Channels);
    // Closing flushes the data and completes the header, so it must come before the file is read
    // back.
    sf_close(file);
    const auto bytes = test_support::ReadFileBytes(path);
    bool audio = false;
    EXPECT_EQ(DescribeContent(std::string(bytes.begin(), bytes.end()), audio), c.Description);
    EXPECT_TRUE(audio);
  }
}

// What the library says of a failed open comes before the first bytes, which cannot show a read
// that failed or memory that ran out; what the path is now (gone, a folder) comes first of all.
TEST(InputFailureReason, SaysWhatStoppedTheLibraryBeforeWhatTheBytesLookLike) {
  const test_support::TempDir dir;
  // Sixteen bytes are enough to be recognised as RIFF/WAVE but hold no samples, which is the state
  // the "damaged" text describes.
  test_support::WriteFileText(dir / "in.wav", std::string("RIFF\x24\0\0\0WAVEfmt ", 16));
  std::filesystem::create_directory(dir / "folder");
  const std::string damaged =
      "looks like a RIFF/WAVE file, but the decoding library cannot decode it (damaged, cut "
      "short, or an encoding it lacks)";
  // Failure is the kind of failure and then the system's error number, 0 when there is none. The
  // last two rows pair a path problem with an unrelated failure: gone.wav is never created, so its
  // EIO must lose to the missing file, and the folder must win over running out of memory.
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
