// The built xaunpack, with xapack and the real compressor library beside it, on files that
// xapack writes and on files built byte by byte.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"
#include "wav_fixtures.h"
#include "xa_files.h"

namespace {

namespace fs = std::filesystem;
using test_support::ReadFileBytes;
using test_support::TempDir;
using test_support::TRunResult;

// Everything but the folder keeps its default: both outputs are captured and the run is killed
// after 60 seconds.
TRunResult RunTool(const fs::path& program, const TempDir& dir,
                   const std::vector<std::string>& args) {
  test_support::TRunOptions options;
  options.WorkingDirectory = dir.Path();
  return test_support::Run(program, args, options);
}

// File names are relative to dir: on this platform an argument that starts with "/" and has no
// second "/" is an option.
TRunResult Xaunpack(const TempDir& dir, const std::vector<std::string>& args) {
  return RunTool(test_support::BinDir() / "xaunpack", dir, args);
}

TRunResult Xapack(const TempDir& dir, const std::vector<std::string>& args) {
  return RunTool(test_support::BinDir() / "xapack", dir, args);
}

// getline drops each line end, and a final one starts no extra line: "a\nb\n" gives two entries.
// Empty output gives an empty vector, on which back() must not be called.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Keeps the lines that begin with "Error: ", so a test can require exactly one error wherever it
// stands in the output.
std::vector<std::string> ErrorLines(const std::string& text) {
  std::vector<std::string> errors;
  for (const std::string& line : Lines(text)) {
    if (line.starts_with("Error: ")) errors.push_back(line);
  }
  return errors;
}

// Lists folders and links as well as files, without going into subfolders. Comparing the whole
// list also catches temporary files that a run left behind.
std::vector<std::string> FileNames(const TempDir& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.Path())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

void WriteBytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  test_support::WriteFileBytes(path, bytes.data(), bytes.size());
}

struct TSound {
  SF_INFO Info{};
  std::vector<std::int16_t> Samples;
};

// A file that cannot be opened is recorded as a test failure, and the empty sound is returned so
// that the caller's comparisons can still run.
TSound ReadSound(const fs::path& path) {
  TSound sound;
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &sound.Info);
  if (file == nullptr) {
    ADD_FAILURE() << "libsndfile cannot read " << path;
    return sound;
  }
  sound.Samples.resize(static_cast<std::size_t>(sound.Info.frames * sound.Info.channels));
  // The function counts frames, not single samples. The resize below cuts the buffer to what was
  // really read, so a file shorter than its header claims shows up as a difference in size.
  sf_count_t got = sf_readf_short(file, sound.Samples.data(), sound.Info.frames);
  sound.Samples.resize(static_cast<std::size_t>(got * sound.Info.channels));
  sf_close(file);
  return sound;
}

// from + count must not pass the end of bytes; nothing here checks it.
std::vector<std::uint8_t> Slice(const std::vector<std::uint8_t>& bytes, std::size_t from,
                                std::size_t count) {
  return {bytes.begin() + static_cast<std::ptrdiff_t>(from),
          bytes.begin() + static_cast<std::ptrdiff_t>(from + count)};
}

// A case of both round-trip suites. Name is used as the test's name, and the tracks of a pair have
// different lengths, so a mix-up of their sizes shows.
struct TRoundTrip {
  const char* Name;
  std::size_t Frames0;
  std::size_t Frames1;  // 0: one track
  bool Parallel;
};

void PrintTo(const TRoundTrip& trip, std::ostream* out) {
  *out << trip.Name;
}

std::string RoundTripName(const testing::TestParamInfo<TRoundTrip>& info) {
  return info.param.Name;
}

class RawRoundTrip : public testing::TestWithParam<TRoundTrip> {};

// Packs one or two WAV files without compression, unpacks them and requires the samples back bit
// for bit, which is possible because raw tracks are stored unchanged.
TEST_P(RawRoundTrip, GivesBackExactlyTheInputsPcm) {
  const TRoundTrip& c = GetParam();
  TempDir dir;
  const auto samples0 = wav_fixtures::StereoSignal(c.Frames0, 1);
  const auto samples1 = wav_fixtures::StereoSignal(c.Frames1, 2);
  wav_fixtures::WriteWav16(dir / "a.wav", samples0, 2, 48000);
  std::vector<std::string> pack = {"x.xa", "a.wav"};
  std::vector<std::string> unpack = {"x.xa", "out0.wav"};
  if (c.Frames1 > 0) {
    wav_fixtures::WriteWav16(dir / "b.wav", samples1, 2, 48000);
    pack.push_back("b.wav");
    unpack.push_back("out1.wav");
  }
  // The option follows the file names here, and the compressed suite writes it as "-parallel", so
  // both the position and the two prefixes are exercised.
  if (c.Parallel) pack.push_back("/parallel");
  ASSERT_EQ(Xapack(dir, pack).ExitStatus, 0);

  const TRunResult run = Xaunpack(dir, unpack);
  EXPECT_EQ(run.ExitStatus, 0) << run.Stdout;
  EXPECT_EQ(run.Stderr, "");
  const auto lines = Lines(run.Stdout);
  // Read as little-endian bytes, 0x30334158 is 58 41 33 30, the text "XA30".
  EXPECT_EQ(lines[1], c.Parallel ? "Magic: 0x30334158 (\"XA30\", parallel variant)"
                                 : "Magic: 0x92783465 (default variant)");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "No errors found."), lines.end());
  // Tracks are written in order, so the last line names the last track of the case.
  EXPECT_EQ(lines.back(), c.Frames1 > 0 ? "Track #1: Writing \"out1.wav\" (16-bit PCM)"
                                        : "Track #0: Writing \"out0.wav\" (16-bit PCM)");
  const TSound out0 = ReadSound(dir / "out0.wav");
  EXPECT_EQ(out0.Info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  EXPECT_EQ(out0.Info.samplerate, 48000);
  EXPECT_EQ(out0.Info.channels, 2);
  EXPECT_EQ(out0.Samples, samples0);
  if (c.Frames1 > 0) {
    EXPECT_EQ(ReadSound(dir / "out1.wav").Samples, samples1);
  }
}

// 512 frames of 4 bytes are 2048 bytes and fill a 2048-byte unit exactly, while 1000 frames are
// 4000 bytes and end 96 bytes short of the next one.
INSTANTIATE_TEST_SUITE_P(Tracks, RawRoundTrip,
                         testing::Values(TRoundTrip{"one", 1001, 0, false},
                                         TRoundTrip{"two", 1000, 777, false},
                                         TRoundTrip{"one_parallel", 3000, 0, true},
                                         TRoundTrip{"two_parallel", 512, 300, true}),
                         RoundTripName);

class CompressedRoundTrip : public testing::TestWithParam<TRoundTrip> {};

// Unpacks one compressed file twice, decoded and with its blocks as stored, and checks both
// results against the bytes in the XA file and against libsndfile's own IMA ADPCM decoder. The
// input samples are no yardstick here, since the compression loses detail.
TEST_P(CompressedRoundTrip, DecodesExactlyAsTheReferenceDecoderAndKeepsTheBlocks) {
  const TRoundTrip& c = GetParam();
  TempDir dir;
  wav_fixtures::WriteWav16(dir / "a.wav", wav_fixtures::StereoSignal(c.Frames0, 3), 2, 44100);
  std::vector<std::string> pack = {"x.xa", "a.wav", "/compress"};
  if (c.Frames1 > 0) {
    wav_fixtures::WriteWav16(dir / "b.wav", wav_fixtures::StereoSignal(c.Frames1, 4), 2, 44100);
    pack.push_back("b.wav");
  }
  if (c.Parallel) pack.push_back("-parallel");
  ASSERT_EQ(Xapack(dir, pack).ExitStatus, 0);
  const auto xa = ReadFileBytes(dir / "x.xa");
  // Offsets, sizes and the rate that follow are taken from the packed file's header, not worked
  // out again from the input.
  const auto fields = wav_fixtures::ReadXAFields(xa);

  const int tracks = c.Frames1 > 0 ? 2 : 1;
  std::vector<std::string> decode_args = {"x.xa", "d0.wav"};
  // Written in capitals here and in small letters in other tests, as options are matched without
  // regard to case.
  std::vector<std::string> adpcm_args = {"x.xa", "a0.wav", "/ADPCM"};
  if (tracks == 2) {
    decode_args.push_back("d1.wav");
    adpcm_args.push_back("a1.wav");
  }
  const TRunResult decoded = Xaunpack(dir, decode_args);
  const TRunResult adpcm = Xaunpack(dir, adpcm_args);
  // Both runs must have succeeded before their output files are read below.
  ASSERT_EQ(decoded.ExitStatus, 0) << decoded.Stdout;
  ASSERT_EQ(adpcm.ExitStatus, 0) << adpcm.Stdout;
  EXPECT_EQ(Lines(decoded.Stdout).back(), "Track #" + std::to_string(tracks - 1) + ": Writing \"d" +
                                              std::to_string(tracks - 1) +
                                              ".wav\" (decoded to 16-bit PCM)");

  for (int track = 0; track < tracks; ++track) {
    SCOPED_TRACE(track);
    const std::size_t offset = track == 0 ? fields.Track0Offset : fields.Track1Offset;
    const std::size_t size = track == 0 ? fields.Track0Size : fields.Track1Size;
    const auto blocks = Slice(xa, offset, size);
    const std::string index = std::to_string(track);

    // The /adpcm file holds the track's blocks byte for byte and reads as IMA ADPCM.
    const auto adpcm_bytes = ReadFileBytes(dir / ("a" + index + ".wav"));
    // Guards the subtraction below, which would wrap around for a file smaller than the blocks.
    ASSERT_GE(adpcm_bytes.size(), size);
    // The blocks are the last thing in the WAV file, so they are compared from its end and the
    // length of the header does not matter.
    EXPECT_EQ(Slice(adpcm_bytes, adpcm_bytes.size() - size, size), blocks);
    const TSound as_adpcm = ReadSound(dir / ("a" + index + ".wav"));
    EXPECT_EQ(as_adpcm.Info.format, SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM);
    // The rate comes from the XA header and not from the 44100 Hz of the input, so the check holds
    // for whatever rate the packer stored.
    EXPECT_EQ(as_adpcm.Info.samplerate, static_cast<int>(fields.SampleRate));
    // A 2048-byte stereo block has a 4-byte header for each channel, holding the first frame, and
    // 2040 bytes of 4-bit samples, which make 2040 more: 2041 frames. A track of 6144 bytes is 3
    // blocks, or 6123 frames.
    EXPECT_EQ(as_adpcm.Info.frames, static_cast<sf_count_t>(size / 2048 * 2041));

    // The decoded file is 16-bit PCM with exactly libsndfile's decoding of the same blocks.
    const TSound as_pcm = ReadSound(dir / ("d" + index + ".wav"));
    EXPECT_EQ(as_pcm.Info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    EXPECT_EQ(as_pcm.Info.samplerate, static_cast<int>(fields.SampleRate));
    // 4082 is 2041 frames times 2 channels.
    ASSERT_EQ(as_pcm.Samples.size(), size / 2048 * 4082);
    EXPECT_EQ(as_pcm.Samples, as_adpcm.Samples);
    // A second reference whose WAV header is built by the fixtures. The comparison above relies on
    // a header that xaunpack wrote; this one does not.
    const auto reference = wav_fixtures::ImaAdpcmWav(blocks, static_cast<int>(fields.SampleRate));
    WriteBytes(dir / "reference.wav", reference);
    int channels = 0;
    EXPECT_EQ(as_pcm.Samples, wav_fixtures::ReadAllSamples(dir / "reference.wav", channels));
  }
}

// 2041 frames are exactly one block and 2041 * 3 exactly three, so these tracks end on a block
// boundary. The other lengths, such as 5000, end inside a block.
INSTANTIATE_TEST_SUITE_P(Tracks, CompressedRoundTrip,
                         testing::Values(TRoundTrip{"one", 5000, 0, false},
                                         TRoundTrip{"two", 5000, 2041, false},
                                         TRoundTrip{"one_parallel", 2041 * 3, 0, true},
                                         TRoundTrip{"two_parallel", 4100, 9000, true}),
                         RoundTripName);

// A track that is empty in the XA file becomes a WAV file without frames.
TEST(EmptyTrack, BecomesAWavFileWithoutFrames) {
  TempDir dir;
  xa_files::TFields raw;
  raw.Track0Size = 4000;
  // Track 0 starts at 2048 and its 4000 bytes end at 6048; the next multiple of 2048 is 6144.
  // Track 1 thus has a place in the file but no data.
  raw.Track1Offset = 6144;
  WriteBytes(dir / "raw.xa", xa_files::Build(raw, xa_files::RawTrack(1000, 1)));
  xa_files::TFields alone;
  WriteBytes(dir / "alone.xa", xa_files::Build(alone, {}));  // the 40 header bytes only
  // xapack refuses a compressed track shorter than a block, so this one is built by hand.
  xa_files::TFields compressed;
  compressed.SampleRate = 44902;
  compressed.Compressed = 1;
  compressed.BlockSize = 2048;
  // 44902 Hz is 22 blocks of 2041 frames a second, or 45056 bytes. The field holds 90112, twice
  // that, just as the raw rate times 8 is twice the 4 bytes of a frame.
  compressed.DataRate = 11 * 8192;
  compressed.Track0Size = 2048;
  // Directly behind the single block of track 0: 2048 + 2048.
  compressed.Track1Offset = 4096;
  WriteBytes(dir / "c.xa", xa_files::Build(compressed, xa_files::CompressedTrack(1, 1)));
  wav_fixtures::WriteWav16(dir / "a.wav", wav_fixtures::StereoSignal(2041, 1), 2, 44100);
  // xapack's own files with an empty WAV: one alone (the 40 header bytes) and one as track 1.
  wav_fixtures::WriteWav16(dir / "empty.wav", {}, 2, 44100);
  ASSERT_EQ(Xapack(dir, {"p.xa", "empty.wav"}).ExitStatus, 0);
  // With no samples to store, the file ends right after the header, as alone.xa does.
  ASSERT_EQ(ReadFileBytes(dir / "p.xa").size(), 40u);
  ASSERT_EQ(Xapack(dir, {"q.xa", "a.wav", "empty.wav"}).ExitStatus, 0);

  // Args is the whole command line, and Empty names the one of its outputs that must come out
  // without frames.
  struct TCase {
    std::vector<std::string> Args;
    const char* Empty;
    int Format;
  };
  const TCase cases[] = {
      {{"raw.xa", "r0.wav", "r1.wav"}, "r1.wav", SF_FORMAT_PCM_16},
      {{"alone.xa", "e0.wav"}, "e0.wav", SF_FORMAT_PCM_16},
      {{"c.xa", "c0.wav", "c1.wav"}, "c1.wav", SF_FORMAT_PCM_16},
      {{"c.xa", "i0.wav", "i1.wav", "/adpcm"}, "i1.wav", SF_FORMAT_IMA_ADPCM},
      {{"c.xa", "j0.wav", "j1.wav", "--adpcm"}, "j1.wav", SF_FORMAT_IMA_ADPCM},
      {{"p.xa", "p0.wav"}, "p0.wav", SF_FORMAT_PCM_16},
      {{"q.xa", "q0.wav", "q1.wav"}, "q1.wav", SF_FORMAT_PCM_16},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Args[0] + " " + c.Empty);
    const TRunResult run = Xaunpack(dir, c.Args);
    EXPECT_EQ(run.ExitStatus, 0) << run.Stdout;
    const TSound sound = ReadSound(dir / c.Empty);
    // ReadSound also returns 0 frames for a file it cannot open, but it records a failure of its
    // own then, so a broken header does not pass.
    EXPECT_EQ(sound.Info.frames, 0);
    // Even without frames the header must state the format asked for: IMA ADPCM with the option,
    // 16-bit PCM otherwise.
    EXPECT_EQ(sound.Info.format, SF_FORMAT_WAV | c.Format);
  }
}

class DamagedFile : public testing::TestWithParam<xa_files::TDamaged> {};

// Each damaged file must be refused by an ordinary exit with the one expected error, given as the
// last line.
TEST_P(DamagedFile, GivesOneErrorLineAndNoOutputFile) {
  TempDir dir;
  WriteBytes(dir / "bad.xa", GetParam().Bytes);
  // Two outputs are named so that a file for either track would be noticed in the folder.
  const TRunResult run = Xaunpack(dir, {"bad.xa", "out0.wav", "out1.wav"});
  EXPECT_EQ(run.Signal, 0);
  EXPECT_EQ(run.ExitStatus, 1);
  EXPECT_EQ(run.Stderr, "");
  EXPECT_EQ(ErrorLines(run.Stdout), std::vector<std::string>{GetParam().Error}) << run.Stdout;
  EXPECT_EQ(Lines(run.Stdout).back(), GetParam().Error);
  // The list holds the input alone, so neither an output nor a temporary file was left.
  EXPECT_EQ(FileNames(dir), std::vector<std::string>{"bad.xa"});
}

INSTANTIATE_TEST_SUITE_P(Files, DamagedFile, testing::ValuesIn(xa_files::DamagedFiles()),
                         [](const auto& info) { return info.param.Name; });

TEST(UnreadableFile, GivesOneErrorLine) {
  TempDir dir;
  // One byte less than the 40-byte header, the longest file that is still too short.
  WriteBytes(dir / "short.xa", std::vector<std::uint8_t>(39, 0));
  fs::create_directory(dir / "folder.xa");
  // A socket cannot be opened as a file.
  const int socket_fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = (dir / "socket.xa").string();
  // sun_path is a short fixed array. Requiring less than its size leaves room for the terminating
  // zero that strcpy adds below.
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socket_path.c_str());
  ASSERT_EQ(bind(socket_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  // Closing the descriptor does not remove the name from the folder, so the tool still finds a
  // socket there.
  close(socket_fd);
  struct TCase {
    const char* Name;
    std::vector<std::string> Lines;
    std::string Stderr;  // the system's reason, as xapack gives it
  };
  // The first three cases fail at the system's level and give a reason on standard error. short.xa
  // can be read and is refused for its length, so its standard error stays empty.
  const TCase cases[] = {
      {"missing.xa",
       {"Error: Could not read \"missing.xa\"."},
       "xaunpack: missing.xa: No such file or directory\n"},
      {"folder.xa",
       {"Error: Could not read \"folder.xa\"."},
       "xaunpack: folder.xa: Is a directory\n"},
      {"socket.xa",
       {"Error: Could not read \"socket.xa\"."},
       "xaunpack: socket.xa: a pipe, not a file\n"},
      {"short.xa",
       {"File: \"short.xa\", 39 bytes",
        "Error: \"short.xa\" is 39 bytes long, shorter than the 40-byte header."},
       ""},
  };
  for (const TCase& c : cases) {
    const TRunResult run = Xaunpack(dir, {c.Name, "out.wav"});
    EXPECT_EQ(run.ExitStatus, 1);
    EXPECT_EQ(Lines(run.Stdout), c.Lines);
    EXPECT_EQ(run.Stderr, c.Stderr);
    EXPECT_FALSE(fs::exists(dir / "out.wav"));
  }
}

TEST(SoundFile, TrailingBytesAreAWarningOnly) {
  TempDir dir;
  auto bytes = xa_files::SoundRawPair();
  // Fills up to the next multiple of 2048: 9252 bytes are 1060 past 8192, so 988 zeros are added
  // and the file ends at 10240.
  bytes.resize(bytes.size() + 2048 - bytes.size() % 2048, 0);
  WriteBytes(dir / "padded.xa", bytes);
  const TRunResult run = Xaunpack(dir, {"padded.xa"});
  // No output name is given, so the run just checks the file; the warning must not change its exit
  // status.
  EXPECT_EQ(run.ExitStatus, 0);
  const auto lines = Lines(run.Stdout);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "Warning: 988 bytes follow the end of the last track's data.");
  EXPECT_EQ(lines.back(), "No errors found.");
}

// Outputs never replace the XA file, and no file takes both tracks.
TEST(OutputNames, NeverOverwriteTheInput) {
  TempDir dir;
  const auto bytes = xa_files::SoundRawPair();
  WriteBytes(dir / "x.xa", bytes);
  // The hard link and the symbolic link below have paths that differ from x.xa, so comparing names
  // is not enough to find that they lead to the same file.
  fs::create_hard_link(dir / "x.xa", dir / "hard.wav");
  fs::create_symlink("x.xa", dir / "soft.wav");
  // Has to exist for "./sub/../x.xa" to resolve at all.
  fs::create_directory(dir / "sub");
  WriteBytes(dir / "old.wav", std::vector<std::uint8_t>(10, 1));
  // Unlike the "same.wav" case, where the file does not exist yet, these two names already share
  // one file.
  fs::create_hard_link(dir / "old.wav", dir / "old-link.wav");
  struct TCase {
    std::vector<std::string> Args;
    std::string Error;
  };
  const TCase cases[] = {
      {{"x.xa", "x.xa"}, "Error: \"x.xa\" is the XA file itself, which is never overwritten."},
      {{"x.xa", "./sub/../x.xa"},
       "Error: \"./sub/../x.xa\" is the XA file itself, which is never overwritten."},
      {{"x.xa", "a.wav", "hard.wav"},
       "Error: \"hard.wav\" is the XA file itself, which is never overwritten."},
      {{"x.xa", "soft.wav"},
       "Error: \"soft.wav\" is the XA file itself, which is never overwritten."},
      {{"x.xa", "same.wav", "./same.wav"},
       "Error: \"same.wav\" and \"./same.wav\" name one file for both tracks."},
      // Two existing names of one file.
      {{"x.xa", "old.wav", "old-link.wav"},
       "Error: \"old.wav\" and \"old-link.wav\" name one file for both tracks."},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Error);
    const TRunResult run = Xaunpack(dir, c.Args);
    EXPECT_EQ(run.ExitStatus, 1);
    EXPECT_EQ(ErrorLines(run.Stdout), std::vector<std::string>{c.Error});
    EXPECT_EQ(ReadFileBytes(dir / "x.xa"), bytes);
    // Neither a.wav nor same.wav appears, so the names are refused before a track is written, even
    // when the first name alone would have been fine.
    EXPECT_EQ(FileNames(dir), (std::vector<std::string>{"hard.wav", "old-link.wav", "old.wav",
                                                        "soft.wav", "sub", "x.xa"}));
    EXPECT_EQ(ReadFileBytes(dir / "old.wav"), std::vector<std::uint8_t>(10, 1));
  }
}

TEST(OutputNames, NoTrackOneToWrite) {
  TempDir dir;
  xa_files::TFields one;
  // 100 frames of 4 bytes.
  one.Track0Size = 400;
  WriteBytes(dir / "one.xa", xa_files::Build(one, xa_files::RawTrack(100, 1)));
  const TRunResult run = Xaunpack(dir, {"one.xa", "a.wav", "b.wav"});
  EXPECT_EQ(run.ExitStatus, 1);
  EXPECT_EQ(ErrorLines(run.Stdout),
            std::vector<std::string>{"Error: The file has no track #1 to write to \"b.wav\"."});
  // a.wav is missing too, although track 0 exists: the surplus name stops the run before anything
  // is written.
  EXPECT_EQ(FileNames(dir), std::vector<std::string>{"one.xa"});
}

TEST(OutputFiles, AnExistingFileIsReplacedWhole) {
  TempDir dir;
  WriteBytes(dir / "x.xa", xa_files::SoundRawPair());
  // Much longer than the new content, so writing over it without cutting it off would leave a
  // tail.
  WriteBytes(dir / "out.wav", std::vector<std::uint8_t>(100000, 7));
  ASSERT_EQ(Xaunpack(dir, {"x.xa", "out.wav"}).ExitStatus, 0);
  // The 44 bytes of a plain PCM WAV header and the 4000 bytes of track 0.
  EXPECT_EQ(ReadFileBytes(dir / "out.wav").size(), 44u + 4000u);
  EXPECT_EQ(FileNames(dir), (std::vector<std::string>{"out.wav", "x.xa"}));
}

TEST(OutputFiles, AnUnwritableNameLeavesNothing) {
  TempDir dir;
  WriteBytes(dir / "x.xa", xa_files::SoundRawPair());
  // A folder that holds the output's name, which a file must not replace.
  fs::create_directory(dir / "taken.wav");
  struct TCase {
    std::vector<std::string> Args;
    std::string Error;
    std::string Stderr;
  };
  // The first two cases fail before any data is written. /dev/full can be opened but refuses the
  // data, which is why its line says that writing failed.
  const TCase cases[] = {
      {{"x.xa", "missing/out.wav"},
       "Error: Cannot write to \"missing/out.wav\".",
       "xaunpack: missing/out.wav: No such file or directory\n"},
      {{"x.xa", "taken.wav"},
       "Error: Cannot write to \"taken.wav\".",
       "xaunpack: taken.wav: Is a directory\n"},
      {{"x.xa", "/dev/full"},
       "Error: Writing to \"/dev/full\" failed.",
       "xaunpack: /dev/full: No space left on device\n"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Error);
    const TRunResult run = Xaunpack(dir, c.Args);
    EXPECT_EQ(run.ExitStatus, 1);
    EXPECT_EQ(Lines(run.Stdout).back(), c.Error);
    EXPECT_EQ(run.Stderr, c.Stderr);
    // The same list after each case shows that no partly written file stays behind under any name.
    EXPECT_EQ(FileNames(dir), (std::vector<std::string>{"taken.wav", "x.xa"}));
    EXPECT_TRUE(fs::is_empty(dir / "taken.wav"));
  }
}

TEST(OutputFiles, ADeviceIsWrittenInPlaceNotReplaced) {
  TempDir dir;
  WriteBytes(dir / "x.xa", xa_files::SoundRawPair());
  const TRunResult run = Xaunpack(dir, {"x.xa", "/dev/null"});
  EXPECT_EQ(run.ExitStatus, 0) << run.Stdout;
  // Putting a finished file in place under this name would have turned the device into a regular
  // file.
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  EXPECT_EQ(FileNames(dir), std::vector<std::string>{"x.xa"});
}

// What no WAV header can state is refused before any file is written.
// A WAV output that cannot seek (a FIFO, a pipe the shell names /dev/fd/N) gets the bytes a
// file gets, for both tracks, decoded and as stored.
TEST(OutputFiles, APipeGetsTheBytesOfTheFile) {
  TempDir dir;
  WriteBytes(dir / "raw.xa", xa_files::SoundRawPair());
  // The same tracks written to regular files give the bytes to compare with.
  ASSERT_EQ(Xaunpack(dir, {"raw.xa", "r0.wav", "r1.wav"}).ExitStatus, 0);
  test_support::TRunOptions options;
  options.WorkingDirectory = dir.Path();
  const std::string tool = (test_support::BinDir() / "xaunpack").string();
  // The reader of the FIFO starts in the background first, since opening a FIFO waits for its
  // other end. The tool's status is kept while the waits let both cats finish their files. Process
  // substitution, >(...), is why this runs in bash and not in sh.
  const std::string command =
      "mkfifo fifo; cat fifo > p0.wav & " + tool +
      " raw.xa fifo >(cat > p1.wav); status=$?; wait $!; wait; exit $status";
  const TRunResult run = test_support::Run("/bin/bash", {"-c", command}, options);
  EXPECT_EQ(run.ExitStatus, 0) << run.Stdout << run.Stderr;
  EXPECT_EQ(run.Stderr, "");
  // A pipe cannot be rewound to correct the header, so equal bytes mean that its sizes were right
  // when first written.
  EXPECT_EQ(ReadFileBytes(dir / "p0.wav"), ReadFileBytes(dir / "r0.wav"));
  EXPECT_EQ(ReadFileBytes(dir / "p1.wav"), ReadFileBytes(dir / "r1.wav"));
}

TEST(OutputFiles, WhatAWavFileCannotHoldIsRefused) {
  TempDir dir;
  // A compressed track of zero blocks (sound headers), as a sparse file: decoded it passes the
  // 4 GiB of a WAV file by one block.
  constexpr std::int32_t kBlocks = (0xFFFFFFFFll - 36) / 8164 + 1;
  xa_files::TFields long_track;
  long_track.SampleRate = 44902;
  long_track.Compressed = 1;
  long_track.BlockSize = 2048;
  long_track.DataRate = 11 * 8192;
  // A block decodes to 2041 frames of 4 bytes, 8164 bytes. With 36 header bytes counted in the
  // 32-bit size, 4294967259 bytes of data fit; 526086 blocks stay below that and kBlocks, 526087,
  // gives 4294974268. The packed size, 1077426176, still fits a signed 32-bit field.
  long_track.Track0Size = kBlocks * 2048;
  WriteBytes(dir / "long.xa", xa_files::Build(long_track, {}));
  // Growing the file adds zeros without writing them, so more than 1 GB of blocks takes hardly any
  // disk space where sparse files are supported.
  fs::resize_file(dir / "long.xa", 2048 + static_cast<std::uintmax_t>(kBlocks) * 2048);
  xa_files::TFields fast;
  // 1073741824 Hz times the 4 bytes of a frame is exactly 2 to the 32nd, one too many for the
  // 32-bit byte rate in a WAV header. One Hz less gives 4294967292, which fits.
  fast.SampleRate = 0x40000000;
  fast.DataRate = 0;  // the rate times 8, wrapped as xapack computes it
  fast.Track0Size = 400;
  WriteBytes(dir / "fast.xa", xa_files::Build(fast, xa_files::RawTrack(100, 1)));

  struct TCase {
    const char* XA;
    std::string Error;
  };
  const TCase cases[] = {
      {"long.xa",
       "Error: Track #0 cannot be written as WAV: its 4294974268 bytes of data pass the 4 GiB "
       "that a WAV file holds."},
      {"fast.xa",
       "Error: Track #0 cannot be written as WAV: 1073741824 Hz is above the 1073741823 Hz that "
       "a 16-bit stereo WAV file can state."},
  };
  for (const TCase& c : cases) {
    const TRunResult run = Xaunpack(dir, {c.XA, "out.wav"});
    EXPECT_EQ(run.ExitStatus, 1);
    const auto lines = Lines(run.Stdout);
    // Both files pass the checks as XA files; the refusal concerns the WAV output alone.
    EXPECT_EQ(lines.at(lines.size() - 2), "No errors found.");
    EXPECT_EQ(lines.back(), c.Error);
    EXPECT_FALSE(fs::exists(dir / "out.wav"));
  }
}

TEST(CommandLine, UsageScreenAndItsExitStatus) {
  TempDir dir;
  const std::string usage = "Usage: xaunpack <XAFile> [<OutFile0> [<OutFile1>]] [/adpcm]";
  TRunResult run = Xaunpack(dir, {});
  // A bare call asks for the usage screen and succeeds. The calls below do give arguments but no
  // XA file, and end with 2.
  EXPECT_EQ(run.ExitStatus, 0);
  EXPECT_EQ(Lines(run.Stdout).at(0), usage);
  run = Xaunpack(dir, {"/ADPCM"});
  EXPECT_EQ(run.ExitStatus, 2);
  EXPECT_EQ(Lines(run.Stdout).at(0), usage);
  // An empty argument does not count as a file name.
  run = Xaunpack(dir, {""});
  EXPECT_EQ(run.ExitStatus, 2);
  run = Xaunpack(dir, {"-compress"});
  EXPECT_EQ(run.ExitStatus, 2);
  // The warning names the option without its dash and comes ahead of the usage screen.
  EXPECT_EQ(Lines(run.Stdout).at(0), "Warning: Unknown option \"compress\".");
  EXPECT_EQ(Lines(run.Stdout).at(1), usage);
}

// As xapack's: the usage screen names the running file, here a copy under another name.
TEST(CommandLine, UsageScreenNamesTheRunningFile) {
  TempDir dir;
  // Copied under a name that appears nowhere in the program, so the usage line can have it just
  // from the running file.
  fs::copy_file(test_support::BinDir() / "xaunpack", dir / "my-unpacker.bin");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"/adpcm"}}) {
    const TRunResult run = RunTool(dir / "my-unpacker.bin", dir, args);
    EXPECT_EQ(Lines(run.Stdout).at(0),
              "Usage: my-unpacker.bin <XAFile> [<OutFile0> [<OutFile1>]] [/adpcm]");
  }
}

// As on xapack's command line: the usage screen and the versions asked for are no unknown
// options and end with 0, also beside file names, which are then not read.
TEST(CommandLine, HelpAndVersionAreAskedFor) {
  TempDir dir;
  const std::string usage = "Usage: xaunpack <XAFile> [<OutFile0> [<OutFile1>]] [/adpcm]";
  const std::string versions = "xaunpack " XAPACK_VERSION "\nlibIMAMgr.so 1.10.4429\n";
  struct TCase {
    std::vector<std::string> Args;
    bool Versions;
  };
  const TCase cases[] = {
      {{"-h"}, false},
      {{"--help"}, false},
      {{"/?"}, false},
      {{"-H"}, false},
      {{"missing.xa", "--HELP"}, false},
      {{"--version"}, true},
      {{"missing.xa", "out.wav", "--version"}, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Args.back());
    const TRunResult run = Xaunpack(dir, c.Args);
    EXPECT_EQ(run.ExitStatus, 0);
    EXPECT_EQ(run.Stderr, "");
    if (c.Versions) {
      // The whole output is compared, so an attempt to read missing.xa would show as an extra
      // line.
      EXPECT_EQ(run.Stdout, versions);
    } else {
      EXPECT_EQ(Lines(run.Stdout).at(0), usage);
      // The usage screen, then every option and every exit status explained.
      for (const char* named :
           {"\nOptions start with", "\n  /adpcm ", "\n  -h, --help, /? ", "\n  --version ",
            "Exit status: 0 ", "1 an \"Error: \" line", " 2 the command line"}) {
        EXPECT_NE(run.Stdout.find(named), std::string::npos) << named;
      }
    }
    // out.wav is named in one of the cases, and it must not be created either.
    EXPECT_EQ(FileNames(dir), std::vector<std::string>{});
  }
  // Without arguments, and for a command line that lacks the XA file, the usage screen alone.
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"/adpcm"}}) {
    // The explanations belong to the help that was asked for; here the output stops before them.
    EXPECT_EQ(Xaunpack(dir, args).Stdout.find("Options start with"), std::string::npos);
  }
}

TEST(CommandLine, VersionWithoutTheCompressorLibrarySaysSo) {
  TempDir dir;
  // The copy stands alone in its folder, without the library that lies beside it in the build
  // folder.
  fs::copy_file(test_support::BinDir() / "xaunpack", dir / "xaunpack");
  test_support::TRunOptions options;
  options.WorkingDirectory = dir.Path();
  const TRunResult run = test_support::Run(dir / "xaunpack", {"--version"}, options);
  // A missing library is part of the answer to --version and no failure; the loader's reason goes
  // to standard error.
  EXPECT_EQ(run.ExitStatus, 0);
  EXPECT_EQ(run.Stdout, "xaunpack " XAPACK_VERSION "\nlibIMAMgr.so (not loaded)\n");
  EXPECT_TRUE(run.Stderr.starts_with("xaunpack: libIMAMgr.so: ")) << run.Stderr;
  EXPECT_NE(run.Stderr.find("libIMAMgr.so: cannot open shared object file"), std::string::npos)
      << run.Stderr;
}

TEST(CommandLine, WarningsComeFirstAndTheRunGoesOn) {
  TempDir dir;
  WriteBytes(dir / "x.xa", xa_files::SoundRawPair());
  // The XA file and two outputs are all the names a command line takes, so c.wav and d.wav are
  // left over.
  const TRunResult run = Xaunpack(dir, {"-Fast", "x.xa", "a.wav", "b.wav", "c.wav", "d.wav"});
  EXPECT_EQ(run.ExitStatus, 0);
  const auto lines = Lines(run.Stdout);
  ASSERT_GE(lines.size(), 4u);
  // The option is quoted as typed, capital letter included, but without its dash.
  EXPECT_EQ(lines[0], "Warning: Unknown option \"Fast\".");
  EXPECT_EQ(lines[1], "Warning: Unexpected parameter \"c.wav\".");
  EXPECT_EQ(lines[2], "Warning: Unexpected parameter \"d.wav\".");
  // The run goes on after the three warnings, and its first ordinary line follows them directly.
  EXPECT_EQ(lines[3], "File: \"x.xa\", 9252 bytes");
  EXPECT_TRUE(fs::exists(dir / "a.wav"));
  EXPECT_TRUE(fs::exists(dir / "b.wav"));
}

TEST(Console, ARunTimeErrorNamesXaunpack) {
  TempDir dir;
  WriteBytes(dir / "x.xa", xa_files::SoundRawPair());
  test_support::TRunOptions options;
  options.WorkingDirectory = dir.Path();
  options.Stdout = test_support::TRunOptions::StdoutMode::File;
  // The device accepts the open and fails the writes, so the error arises while the tool is
  // already running.
  options.StdoutFile = "/dev/full";
  const TRunResult run =
      test_support::Run(test_support::BinDir() / "xaunpack", {"x.xa", "out.wav"}, options);
  EXPECT_EQ(run.ExitStatus, 1);
  EXPECT_EQ(run.Stderr, "xaunpack: cannot write to standard output: No space left on device\n");
}

// Only decoding needs the compressor library, from the executable's own folder.
TEST(CompressorLibrary, IsLoadedOnlyToDecode) {
  TempDir dir;
  // The executable is copied without its library, so the runs below show which of them need it.
  fs::copy_file(test_support::BinDir() / "xaunpack", dir / "xaunpack");
  WriteBytes(dir / "c.xa", xa_files::SoundCompressedPair());
  // A library in the current folder is never used.
  fs::create_directory(dir / "work");
  fs::copy_file(test_support::BinDir() / "libIMAMgr.so", dir / "work" / "libIMAMgr.so");
  test_support::TRunOptions options;
  options.WorkingDirectory = dir.Path();
  auto run = [&](const std::vector<std::string>& args) {
    return test_support::Run(dir / "xaunpack", args, options);
  };
  // Checking a compressed file and, below, copying its blocks out both work without the library.
  EXPECT_EQ(run({"c.xa"}).ExitStatus, 0);
  EXPECT_EQ(run({"c.xa", "adpcm.wav", "/adpcm"}).ExitStatus, 0);
  const TRunResult decoding = run({"c.xa", "pcm.wav"});
  EXPECT_EQ(decoding.ExitStatus, 1);
  EXPECT_EQ(Lines(decoding.Stdout).back(), "Error: Cannot load required library \"libIMAMgr.so\".");
  // The loader's own text, as xapack gives it.
  EXPECT_TRUE(decoding.Stderr.starts_with("xaunpack: libIMAMgr.so: ")) << decoding.Stderr;
  EXPECT_NE(decoding.Stderr.find("cannot open shared object file"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "pcm.wav"));

  // With the library beside the executable, the command that failed above succeeds unchanged.
  fs::copy_file(test_support::BinDir() / "libIMAMgr.so", dir / "libIMAMgr.so");
  EXPECT_EQ(run({"c.xa", "pcm.wav"}).ExitStatus, 0);
  // Decoding by the library and libsndfile's reading of the stored blocks must give the same
  // samples.
  EXPECT_EQ(ReadSound(dir / "pcm.wav").Samples, ReadSound(dir / "adpcm.wav").Samples);
}

}  // namespace
