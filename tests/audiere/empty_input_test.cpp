// A valid file without frames opens as a source of length 0; a file whose header promises audio
// that is not there, or whose header is cut short, is still refused.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <functional>
#include <string>

#include "audiere_abi.h"
#include "decoding_support.h"
#include "fixture_writers.h"
#include "ogg_flac_writer.h"
#include "test_support.h"

namespace audiere_test {
namespace {

using test_support::ReadFileBytes;
using test_support::TempDir;
using test_support::WriteFileBytes;

// Writes a file with no frames with libsndfile.
bool WriteEmptyWithSndfile(const std::filesystem::path& path, int sf_format, int rate) {
  // With no samples the file holds just what the encoder writes around them. The two channels are
  // what OpensWithLengthZero expects.
  return WriteWithSndfile(path, sf_format, 2, rate, {});
}

// Converts a silent stereo input of the given number of frames with ffmpeg.
bool WriteWithFfmpeg(const TempDir& dir, const std::filesystem::path& path, int frames, int rate,
                     const std::vector<std::string>& codec) {
  auto raw = dir / "silence.raw";
  // Four bytes a frame: two channels of 16 bits. With 0 frames the raw file is empty, and ffmpeg
  // then writes a file without audio.
  std::vector<std::uint8_t> zeros(static_cast<std::size_t>(frames) * 4, 0);
  WriteFileBytes(raw, zeros.data(), zeros.size());
  // Raw input has no header, so its format, rate and channels must be given before -i. The codec
  // options follow the input because ffmpeg applies options to the next file named.
  std::vector<std::string> args = {"-v",  "error", "-f", "s16le",     "-ar", std::to_string(rate),
                                   "-ac", "2",     "-i", raw.string()};
  args.insert(args.end(), codec.begin(), codec.end());
  // -y overwrites an existing output without asking. The output path comes last, after the options
  // that apply to it.
  args.push_back("-y");
  args.push_back(path.string());
  return test_support::Run("/usr/bin/ffmpeg", args).ExitStatus == 0;
}

// Make writes the input and returns false on failure; the directory is for writers that need
// scratch space, such as the raw silence for ffmpeg. Rate is what the opened source must report.
struct TEmptyCase {
  const char* Name;
  std::function<bool(const TempDir&, const std::filesystem::path&)> Make;
  std::int32_t Rate;
};

void PrintTo(const TEmptyCase& c, std::ostream* os) {
  *os << c.Name;
}

// Some Ogg formats appear twice with different writers, since an empty stream can end in different
// ways and both must open.
const TEmptyCase kEmptyCases[] = {
    {"Wav44Bytes",
     [](const TempDir&, const std::filesystem::path& p) {
       // 12 bytes of RIFF header, 24 of format chunk and 8 of data chunk header make 44. The size
       // is looked up only after the write succeeded, as file_size throws for a file that does not
       // exist.
       return WriteEmptyWithSndfile(p, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100) &&
              std::filesystem::file_size(p) == 44;
     },
     44100},
    {"WavImaAdpcm",
     [](const TempDir&, const std::filesystem::path& p) {
       return WriteEmptyWithSndfile(p, SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, 22050);
     },
     22050},
    {"Aiff",
     [](const TempDir&, const std::filesystem::path& p) {
       return WriteEmptyWithSndfile(p, SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 44100);
     },
     44100},
    {"Caf",
     [](const TempDir&, const std::filesystem::path& p) {
       return WriteEmptyWithSndfile(p, SF_FORMAT_CAF | SF_FORMAT_PCM_16, 48000);
     },
     48000},
    {"Wave64",
     [](const TempDir&, const std::filesystem::path& p) {
       return WriteEmptyWithSndfile(p, SF_FORMAT_W64 | SF_FORMAT_PCM_16, 44100);
     },
     44100},
    {"SunAu",
     [](const TempDir&, const std::filesystem::path& p) {
       return WriteEmptyWithSndfile(p, SF_FORMAT_AU | SF_FORMAT_PCM_16, 8000);
     },
     8000},
    {"Flac",  // libsndfile writes no empty FLAC; ffmpeg does
     [](const TempDir& d, const std::filesystem::path& p) {
       return WriteWithFfmpeg(d, p, 0, 44100, {"-c:a", "flac", "-f", "flac"});
     },
     44100},
    {"OggVorbisFromSndfile",  // ends with an empty packet on an end-of-stream page
     [](const TempDir&, const std::filesystem::path& p) {
       return WriteEmptyWithSndfile(p, SF_FORMAT_OGG | SF_FORMAT_VORBIS, 44100);
     },
     44100},
    {"OggVorbisFromFfmpeg",  // headers only, no end-of-stream page
     [](const TempDir& d, const std::filesystem::path& p) {
       return WriteWithFfmpeg(d, p, 0, 44100, {"-c:a", "libvorbis", "-f", "ogg"});
     },
     44100},
    {"OggOpusFromSndfile",
     [](const TempDir&, const std::filesystem::path& p) {
       return WriteEmptyWithSndfile(p, SF_FORMAT_OGG | SF_FORMAT_OPUS, 48000);
     },
     48000},
    {"OggOpusFromFfmpeg",
     [](const TempDir& d, const std::filesystem::path& p) {
       return WriteWithFfmpeg(d, p, 0, 48000, {"-c:a", "libopus", "-f", "ogg"});
     },
     48000},
    {"OggFlac",
     [](const TempDir& d, const std::filesystem::path& p) {
       return WriteWithFfmpeg(d, p, 0, 44100, {"-c:a", "flac", "-f", "ogg"});
     },
     44100},
    {"OggFlacFromLibflac",
     [](const TempDir&, const std::filesystem::path& p) {
       return WriteOggFlac(p, 2, 44100, 16, {});
     },
     44100},
    {"OggSpeex",
     [](const TempDir&, const std::filesystem::path& p) { return WriteOggSpeex(p, 1, 2, {}); },
     16000},
};

class EmptyInputTest : public testing::TestWithParam<TEmptyCase> {};

TEST_P(EmptyInputTest, OpensWithLengthZero) {
  const TEmptyCase& c = GetParam();
  TempDir dir;
  auto path = dir / "empty.bin";
  // Stops here when the writer fails, so that a file which could not be made is not taken for one
  // that was refused.
  ASSERT_TRUE(c.Make(dir, path));
  adr::SampleSource* source = AdrOpenSampleSource(path.c_str(), adr::FF_AUTODETECT);
  ASSERT_NE(source, nullptr);
  source->ref();
  // ReadAll stops on its first turn, because the position does not move.
  TDecoded d = ReadAll(source);
  EXPECT_EQ(d.Channels, 2);
  EXPECT_EQ(d.Rate, c.Rate);
  // An endless generator reports length 0 as well, so the count of frames read is what shows this
  // source to be empty.
  EXPECT_EQ(d.Length, 0);
  EXPECT_EQ(d.FramesRead, 0);
  // A target past the end is held to the length, here 0.
  source->setPosition(100);
  EXPECT_EQ(source->getPosition(), 0);
  source->reset();
  EXPECT_EQ(ReadAll(source).FramesRead, 0);
  source->unref();
}

INSTANTIATE_TEST_SUITE_P(Formats, EmptyInputTest, testing::ValuesIn(kEmptyCases),
                         [](const testing::TestParamInfo<TEmptyCase>& info) {
                           return std::string(info.param.Name);
                         });

// A file of one second cut where its audio starts: the header is whole but promises audio the
// file does not hold, so it is refused rather than taken for an empty file.
struct TCutCase {
  const char* Name;
  std::function<bool(const TempDir&, const std::filesystem::path&)> Make;
  // Where the audio starts: the size of the same container written empty, or 0 to cut at
  // half the empty file's size (inside its header).
  std::function<bool(const TempDir&, const std::filesystem::path&)> MakeEmpty;
  // True cuts at half the empty file's size; false cuts at that size, or 20 bytes further for
  // names that start with Ogg.
  bool InsideHeader;
};

void PrintTo(const TCutCase& c, std::ostream* os) {
  *os << c.Name;
}

// Captures by value, because the table keeps the function long after this call has returned. With
// 0 frames it makes the empty counterpart of a row.
std::function<bool(const TempDir&, const std::filesystem::path&)> Sndfile(int format, int frames) {
  return [format, frames](const TempDir&, const std::filesystem::path& p) {
    return WriteWithSndfile(p, format, 2, 44100, MakeSignal(2, frames, 44100, 0.5));
  };
}

std::function<bool(const TempDir&, const std::filesystem::path&)> Ffmpeg(
    int frames, std::vector<std::string> codec) {
  // The closure owns a copy of codec, as the list built in the table is gone by the time a test
  // runs.
  return [frames, codec](const TempDir& d, const std::filesystem::path& p) {
    return WriteWithFfmpeg(d, p, frames, 44100, codec);
  };
}

// Both writers in a row must use the same container, codec and options: the empty file's size is
// taken as the header size of the whole one. A name that starts with Ogg also selects the later
// cut, so renaming a row can change what it tests.
const TCutCase kCutCases[] = {
    {"WavAtItsData", Sndfile(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100),
     Sndfile(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0), false},
    {"WavImaAtItsData", Sndfile(SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, 44100),
     Sndfile(SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, 0), false},
    {"AiffAtItsData", Sndfile(SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 44100),
     Sndfile(SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 0), false},
    {"CafAtItsData", Sndfile(SF_FORMAT_CAF | SF_FORMAT_PCM_16, 44100),
     Sndfile(SF_FORMAT_CAF | SF_FORMAT_PCM_16, 0), false},
    {"Wave64AtItsData", Sndfile(SF_FORMAT_W64 | SF_FORMAT_PCM_16, 44100),
     Sndfile(SF_FORMAT_W64 | SF_FORMAT_PCM_16, 0), false},
    {"SunAuAtItsData", Sndfile(SF_FORMAT_AU | SF_FORMAT_PCM_16, 44100),
     Sndfile(SF_FORMAT_AU | SF_FORMAT_PCM_16, 0), false},
    {"FlacAfterItsMetadata", Ffmpeg(44100, {"-c:a", "flac", "-f", "flac"}),
     Ffmpeg(0, {"-c:a", "flac", "-f", "flac"}), false},
    {"WavInsideItsHeader", Sndfile(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100),
     Sndfile(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0), true},
    {"AiffInsideItsHeader", Sndfile(SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 44100),
     Sndfile(SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 0), true},
    {"OggVorbisInsideAPage", Ffmpeg(44100, {"-c:a", "libvorbis", "-f", "ogg"}),
     Ffmpeg(0, {"-c:a", "libvorbis", "-f", "ogg"}), false},
    {"OggOpusInsideAPage", Ffmpeg(44100, {"-c:a", "libopus", "-f", "ogg"}),
     Ffmpeg(0, {"-c:a", "libopus", "-f", "ogg"}), false},
    {"OggFlacFromLibflacAfterItsMetadata",
     [](const TempDir&, const std::filesystem::path& p) {
       // Interleaved stereo: 2 * 44100 values make one second.
       return WriteOggFlac(p, 2, 44100, 16, std::vector<std::int32_t>(2 * 44100, 1000));
     },
     [](const TempDir&, const std::filesystem::path& p) {
       return WriteOggFlac(p, 2, 44100, 16, {});
     },
     false},
    {"OggFlacInsideAPage", Ffmpeg(44100, {"-c:a", "flac", "-f", "ogg"}),
     Ffmpeg(0, {"-c:a", "flac", "-f", "ogg"}), false},
};

class CutAfterHeaderTest : public testing::TestWithParam<TCutCase> {};

TEST_P(CutAfterHeaderTest, IsRefused) {
  const TCutCase& c = GetParam();
  TempDir dir;
  ASSERT_TRUE(c.Make(dir, dir / "whole"));
  ASSERT_TRUE(c.MakeEmpty(dir, dir / "empty"));
  std::vector<std::uint8_t> whole = ReadFileBytes(dir / "whole");
  // An empty PCM WAV has 44 bytes, so its row cuts at 44 and leaves a whole header that promises
  // data. With InsideHeader set the cut falls at 22, in the middle of the header.
  std::size_t header = std::filesystem::file_size(dir / "empty");
  // Ogg: the empty file's pages are the headers, and a few bytes of the first audio page
  // follow; elsewhere the cut lies exactly where the audio starts.
  std::size_t cut = c.InsideHeader                         ? header / 2
                    : std::string(c.Name).find("Ogg") == 0 ? header + 20
                                                           : header;
  // The cut must remove something, otherwise the whole file would be written and would open as it
  // should. The check also keeps the write below inside the buffer.
  ASSERT_LT(cut, whole.size());
  WriteFileBytes(dir / "cut", whole.data(), cut);
  adr::SampleSource* source = AdrOpenSampleSource((dir / "cut").c_str(), adr::FF_AUTODETECT);
  EXPECT_EQ(source, nullptr) << "cut at " << cut << " of " << whole.size();
  if (source) {
    // Should a source come back after all, taking and dropping a reference frees it, so the failed
    // check does not also cause a leak.
    source->ref();
    source->unref();
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, CutAfterHeaderTest, testing::ValuesIn(kCutCases),
                         [](const testing::TestParamInfo<TCutCase>& info) {
                           return std::string(info.param.Name);
                         });

}  // namespace
}  // namespace audiere_test
