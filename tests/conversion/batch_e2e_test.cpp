// Batches through the built tool: /each and /list convert every file exactly as a single run
// does, a file that fails leaves nothing and stops nothing, each file's lines stay together
// under its heading, and the summary and the exit status tell how it went.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "test_support.h"
#include "wav_fixtures.h"

namespace {

namespace fs = std::filesystem;
using test_support::NamesIn;
using test_support::ReadFileBytes;
using test_support::RunXapackIn;
using test_support::TempDir;
using test_support::WriteFileText;
using wav_fixtures::StereoSignal;
using wav_fixtures::WriteWav16;
using wav_fixtures::WriteWavOfSubtype;

void WriteFlac(const fs::path& path, const std::vector<std::int16_t>& samples, int rate) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 2;
  info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
  sf_writef_short(file, samples.data(), static_cast<sf_count_t>(samples.size() / 2));
  sf_close(file);
}

// Pieces joined (GCC 12 warns falsely about "literal" + std::string temporaries).
std::string Join(std::initializer_list<std::string_view> pieces) {
  std::string text;
  for (std::string_view piece : pieces) text.append(piece);
  return text;
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// What a single run writes for args, in a folder of its own.
std::vector<std::uint8_t> SingleRunBytes(const TempDir& dir, std::vector<std::string> args) {
  static int count = 0;
  const std::string out = Join({"single-", std::to_string(++count), ".xa"});
  args.insert(args.begin(), out);
  auto run = RunXapackIn(dir, args);
  EXPECT_EQ(run.ExitStatus, 0) << run.Stdout << run.Stderr;
  std::vector<std::uint8_t> bytes = ReadFileBytes(dir / out);
  fs::remove(dir / out);
  return bytes;
}

// Files of every kind, one damaged, one that cannot be read (a folder) and two that would
// write one XA file: every good file is written as a single run writes it, the others leave
// nothing, and the batch ends with its summary and status 1.
TEST(Batch, EachConvertsWhatItCanAndNamesWhatFailed) {
  TempDir dir;
  WriteWav16(dir / "stereo.wav", StereoSignal(30000, 1), 2, 44100);
  WriteWav16(dir / "mono48.wav", StereoSignal(20000, 2), 1, 48000);
  WriteWavOfSubtype(dir / "deep.wav", SF_FORMAT_PCM_24, 2, 22050, 15000);
  WriteFlac(dir / "song.flac", StereoSignal(25000, 3), 44100);
  WriteWav16(dir / "twice.wav", StereoSignal(9000, 4), 2, 44100);
  WriteFlac(dir / "twice.flac", StereoSignal(9000, 5), 44100);
  WriteFileText(dir / "damaged.wav", "RIFF\x10\0\0\0WAVEfmt garbage that is no format chunk");
  fs::create_directory(dir / "folder.wav");
  const std::vector<std::string> inputs = {"stereo.wav", "mono48.wav",  "deep.wav",   "song.flac",
                                           "twice.wav",  "damaged.wav", "folder.wav", "twice.flac"};
  std::vector<std::string> args = {"/each"};
  args.insert(args.end(), inputs.begin(), inputs.end());
  args.insert(args.end(), {"/compress", "/convert", "/out:new/xa"});
  auto run = RunXapackIn(dir, args);
  EXPECT_EQ(run.ExitStatus, 1) << run.Stdout << run.Stderr;

  const std::vector<std::string> lines = SplitLines(run.Stdout);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(),
            "Error: \"new/xa/twice.xa\" would be written by \"twice.wav\" and \"twice.flac\"; none "
            "of them is converted.");
  EXPECT_EQ(lines.back(), "Converted 4 of 8 files; 4 failed.");
  EXPECT_NE(run.Stdout.find("File 6 of 8: \"damaged.wav\" -> \"new/xa/damaged.xa\"\n"
                            "Error: Could not read \"damaged.wav\".\n"),
            std::string::npos)
      << run.Stdout;
  EXPECT_NE(run.Stdout.find("File 7 of 8: \"folder.wav\" -> \"new/xa/folder.xa\"\n"
                            "Error: Could not read \"folder.wav\".\n"),
            std::string::npos);
  // The reasons, then the failed conversions in the batch's order.
  const std::string failed =
      "xapack: \"twice.wav\" -> \"new/xa/twice.xa\": not converted\n"
      "xapack: \"damaged.wav\" -> \"new/xa/damaged.xa\": not converted\n"
      "xapack: \"folder.wav\" -> \"new/xa/folder.xa\": not converted\n"
      "xapack: \"twice.flac\" -> \"new/xa/twice.xa\": not converted\n";
  ASSERT_GE(run.Stderr.size(), failed.size());
  EXPECT_EQ(run.Stderr.substr(run.Stderr.size() - failed.size()), failed) << run.Stderr;

  EXPECT_EQ(NamesIn(dir / "new" / "xa"),
            (std::vector<std::string>{"deep.xa", "mono48.xa", "song.xa", "stereo.xa"}));
  for (const char* name : {"stereo", "mono48", "deep"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ReadFileBytes(dir / "new" / "xa" / (std::string(name) + ".xa")),
              SingleRunBytes(dir, {std::string(name) + ".wav", "/compress", "/convert"}));
  }
  EXPECT_EQ(ReadFileBytes(dir / "new" / "xa" / "song.xa"),
            SingleRunBytes(dir, {"song.flac", "/compress", "/convert"}));
}

// Each file's lines come together under its heading, whatever order the jobs end in: each
// file here has a rate of its own, which its format line shows.
TEST(Batch, AFilesLinesStayTogetherUnderItsHeading) {
  TempDir dir;
  constexpr int kFiles = 24;
  std::vector<std::string> args = {"/each", "/jobs:6", "/compress"};
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = Join({"f", std::to_string(i), ".wav"});
    WriteWav16(dir / name, StereoSignal(5000 + 3000 * static_cast<std::size_t>(i % 5), i), 2,
               20000 + i);
    args.push_back(name);
  }
  auto run = RunXapackIn(dir, args);
  ASSERT_EQ(run.ExitStatus, 0) << run.Stdout << run.Stderr;
  const std::vector<std::string> lines = SplitLines(run.Stdout);
  std::map<int, int> seen;
  std::size_t at = 0;
  while (at + 1 < lines.size()) {
    int number = 0;
    int total = 0;
    ASSERT_EQ(std::sscanf(lines[at].c_str(), "File %d of %d:", &number, &total), 2) << lines[at];
    EXPECT_EQ(total, kFiles);
    const int i = number - 1;
    ++seen[i];
    const std::string name = Join({"f", std::to_string(i)});
    EXPECT_EQ(lines[at], Join({"File ", std::to_string(number), " of 24: \"", name, ".wav\" -> \"",
                               name, ".xa\""}));
    const std::string format =
        Join({"Track #0: 2 channel(s), ", std::to_string(20000 + i), " Hz, 16 bits per sample"});
    ASSERT_LT(at + 7, lines.size());
    EXPECT_EQ(lines[at + 1], format);
    EXPECT_EQ(lines[at + 2], "Track #0: Loading samples");
    EXPECT_TRUE(lines[at + 3].starts_with("Warning: Adjusting sample rate to "));
    EXPECT_TRUE(lines[at + 4].starts_with("         Use a multiple of"));
    EXPECT_EQ(lines[at + 5], "Track #0: Compressing");
    EXPECT_EQ(lines[at + 6], "Track #0: Writing");
    at += 7;
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kFiles));
  ASSERT_EQ(at + 1, lines.size());
  EXPECT_EQ(lines.back(), "Converted 24 of 24 files; 0 failed.");
  EXPECT_EQ(ReadFileBytes(dir / "f7.xa"), SingleRunBytes(dir, {"f7.wav", "/compress"}));
}

// A list: quoted names, comments, options of a line's own that add to the command line's,
// two-track lines, a line without an input; read from a file and from standard input alike.
TEST(Batch, ListLinesAreConversionsAsOnTheCommandLine) {
  TempDir dir;
  WriteWav16(dir / "a b.wav", StereoSignal(12000, 6), 2, 44100);
  WriteWav16(dir / "b.wav", StereoSignal(8000, 7), 2, 44100);
  WriteWav16(dir / "c#1.wav", StereoSignal(9000, 8), 2, 44100);
  WriteFileText(dir / "list.txt",
                "\xEF\xBB\xBF# the level's music\n"
                "\"out one.xa\" \"a b.wav\" b.wav /parallel   # two tracks\r\n"
                "\n"
                "   # indented comment\n"
                "two.xa c#1.wav /fast\n"
                "only.xa\n");
  auto run = RunXapackIn(dir, {"/list:list.txt", "/compress"});
  EXPECT_EQ(run.ExitStatus, 1) << run.Stdout << run.Stderr;
  EXPECT_NE(run.Stdout.find("Error: Line 6 of \"list.txt\" names no input.\n"), std::string::npos);
  EXPECT_NE(run.Stdout.find("File 1 of 3: \"a b.wav\" + \"b.wav\" -> \"out one.xa\"\n"
                            "Track #0: 2 channel(s), 44100 Hz, 16 bits per sample\n"
                            "Track #1: 2 channel(s), 44100 Hz, 16 bits per sample\n"),
            std::string::npos)
      << run.Stdout;
  EXPECT_NE(run.Stdout.find("File 2 of 3: \"c#1.wav\" -> \"two.xa\"\n"
                            "Warning: Unknown option \"fast\".\n"),
            std::string::npos);
  EXPECT_NE(run.Stdout.find("Converted 2 of 3 files; 1 failed.\n"), std::string::npos);
  EXPECT_NE(run.Stderr.find("xapack: line 6 of \"list.txt\": not converted\n"), std::string::npos);
  const auto one = ReadFileBytes(dir / "out one.xa");
  const auto two = ReadFileBytes(dir / "two.xa");
  EXPECT_EQ(one, SingleRunBytes(dir, {"a b.wav", "b.wav", "/compress", "/parallel"}));
  EXPECT_EQ(two, SingleRunBytes(dir, {"c#1.wav", "/compress"}));

  // The same list on standard input.
  fs::remove(dir / "out one.xa");
  fs::remove(dir / "two.xa");
  auto piped = test_support::Run("/bin/sh",
                                 {"-c", Join({"\"", (test_support::BinDir() / "xapack").string(),
                                              "\" /list:- -COMPRESS <list.txt"})},
                                 [&] {
                                   test_support::TRunOptions options;
                                   options.WorkingDirectory = dir.Path();
                                   return options;
                                 }());
  EXPECT_EQ(piped.ExitStatus, 1) << piped.Stdout;
  EXPECT_NE(piped.Stdout.find("Error: Line 6 of \"standard input\" names no input.\n"),
            std::string::npos);
  EXPECT_EQ(ReadFileBytes(dir / "out one.xa"), one);
  EXPECT_EQ(ReadFileBytes(dir / "two.xa"), two);
}

// /quiet keeps the errors, the warnings (under the heading of their file) and the summary.
TEST(Batch, QuietKeepsErrorsWarningsAndTheSummary) {
  TempDir dir;
  WriteWav16(dir / "fit.wav", StereoSignal(9000, 9), 2, 44902);
  WriteWav16(dir / "odd.wav", StereoSignal(9000, 10), 2, 44100);
  auto run = RunXapackIn(dir, {"/each", "fit.wav", "odd.wav", "gone.wav", "/compress", "/quiet"});
  EXPECT_EQ(run.ExitStatus, 1);
  const std::string odd =
      "File 2 of 3: \"odd.wav\" -> \"odd.xa\"\n"
      "Warning: Adjusting sample rate to 44902 Hz (1.82 % distortion).\n"
      "         Use a multiple of 4082 Hz to avoid this.\n";
  const std::string gone =
      "File 3 of 3: \"gone.wav\" -> \"gone.xa\"\nError: Could not read \"gone.wav\".\n";
  EXPECT_TRUE(run.Stdout == odd + gone + "Converted 2 of 3 files; 1 failed.\n" ||
              run.Stdout == gone + odd + "Converted 2 of 3 files; 1 failed.\n")
      << run.Stdout;
  EXPECT_TRUE(fs::exists(dir / "fit.xa"));

  // And a single run.
  auto single = RunXapackIn(dir, {"one.xa", "odd.wav", "/compress", "-quiet"});
  EXPECT_EQ(single.ExitStatus, 0);
  EXPECT_EQ(single.Stdout,
            "Warning: Adjusting sample rate to 44902 Hz (1.82 % distortion).\n"
            "         Use a multiple of 4082 Hz to avoid this.\n");
}

// What the batch's own options need: a command line that names no input shows the usage screen
// with status 2; a wrong value is an error before anything is converted.
TEST(Batch, ItsCommandLine) {
  TempDir dir;
  WriteWav16(dir / "a.wav", StereoSignal(5000, 11), 2, 44100);
  auto none = RunXapackIn(dir, {"/each", "/compress"});
  EXPECT_EQ(none.ExitStatus, 2);
  EXPECT_TRUE(none.Stdout.starts_with("Usage: ")) << none.Stdout;
  struct TCase {
    std::vector<std::string> Args;
    const char* Line;
  };
  const TCase cases[] = {
      {{"/each", "a.wav", "/jobs:0"},
       "Error: Option \"jobs\" needs a number of 1 or more, not \"0\"."},
      {{"/each", "a.wav", "-jobs:two"},
       "Error: Option \"jobs\" needs a number of 1 or more, not \"two\"."},
      {{"/each", "a.wav", "/jobs:"},
       "Error: Option \"jobs\" needs a number of 1 or more, not \"\"."},
      {{"/each", "a.wav", "/jobs:-2"},
       "Error: Option \"jobs\" needs a number of 1 or more, not \"-2\"."},
      {{"/each", "a.wav", "/jobs:1234567"},
       "Error: Option \"jobs\" needs a number of 1 or more, not \"1234567\"."},
      {{"/each", "a.wav", "/out"}, "Error: Option \"out\" needs a folder (/out:DIR)."},
      {{"/each", "a.wav", "/out:a.wav/xa"}, "Error: Cannot make the folder \"a.wav/xa\"."},
      {{"/list:"},
       "Error: Option \"list\" needs a file (/list:FILE, or /list:- for standard input)."},
      {{"/list:missing.txt"}, "Error: Could not read \"missing.txt\"."},
      {{"/list:."}, "Error: Could not read \".\"."},
  };
  for (const TCase& c : cases) {
    auto run = RunXapackIn(dir, c.Args);
    EXPECT_EQ(run.ExitStatus, 1) << c.Line;
    EXPECT_EQ(run.Stdout, std::string(c.Line) + "\n");
  }
  EXPECT_FALSE(fs::exists(dir / "a.xa"));
  // A list on a standard input that cannot be read.
  test_support::TRunOptions in_dir;
  in_dir.WorkingDirectory = dir.Path();
  auto unreadable = test_support::Run(
      "/bin/sh",
      {"-c", Join({"\"", (test_support::BinDir() / "xapack").string(), "\" /list:- <."})}, in_dir);
  EXPECT_EQ(unreadable.ExitStatus, 1);
  EXPECT_EQ(unreadable.Stdout, "Error: Could not read \"-\".\n");
  EXPECT_EQ(unreadable.Stderr, "xapack: standard input: Is a directory\n");
  // An empty list names no conversion.
  WriteFileText(dir / "empty.txt", "# nothing yet\n");
  auto empty = RunXapackIn(dir, {"/list:empty.txt"});
  EXPECT_EQ(empty.ExitStatus, 2);
  EXPECT_EQ(empty.Stdout, "Converted 0 of 0 files; 0 failed.\n");
  auto each_of_a_list = RunXapackIn(dir, {"/each", "/list:empty.txt"});
  EXPECT_EQ(each_of_a_list.ExitStatus, 2);
  EXPECT_EQ(each_of_a_list.Stdout, "Converted 0 of 0 files; 0 failed.\n");
  // A value may hold "/" where "/" starts absolute paths too; beside the input without /out.
  auto deep = RunXapackIn(dir, {"/each", "a.wav", "/OUT:x/y/z", "/jobs:1"});
  EXPECT_EQ(deep.ExitStatus, 0) << deep.Stdout;
  EXPECT_TRUE(fs::exists(dir / "x" / "y" / "z" / "a.xa"));
  fs::create_directory(dir / "sub");
  WriteWav16(dir / "sub" / "b.song.wav", StereoSignal(5000, 12), 2, 44100);
  EXPECT_EQ(RunXapackIn(dir, {"-each", "sub/b.song.wav"}).ExitStatus, 0);
  EXPECT_TRUE(fs::exists(dir / "sub" / "b.song.xa"));
}

// With standard error on a terminal, a progress line there counts the files done and the blocks
// compressed while the batch runs (drawn at least when a job ends while another still works),
// and it is erased at the end. Standard output, a pipe here, gets only the files' lines.
TEST(Batch, ATerminalShowsTheProgressUntilTheEnd) {
  TempDir dir;
  WriteWav16(dir / "short.wav", StereoSignal(5000, 1), 2, 44100);
  WriteWav16(dir / "long.wav", StereoSignal(44100 * 20, 2), 2, 44100);
  int terminal = -1;
  int tool_side = -1;
  ASSERT_EQ(openpty(&terminal, &tool_side, nullptr, nullptr, nullptr), 0);
  const std::string tool = (test_support::BinDir() / "xapack").string();
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    if (null < 0 || chdir(dir.Path().c_str()) != 0 || dup2(null, 1) < 0 || dup2(tool_side, 2) < 0)
      _exit(127);
    close(terminal);
    execl(tool.c_str(), "xapack", "/each", "/compress", "/jobs:2", "short.wav", "long.wav",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(tool_side);
  std::string shown;
  char buffer[4096];
  // Ends with EIO once the tool, the terminal's last writer, has gone.
  for (ssize_t got; (got = read(terminal, buffer, sizeof buffer)) > 0;) shown.append(buffer, got);
  close(terminal);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const std::size_t drawn = shown.find("\rxapack: ");
  ASSERT_NE(drawn, std::string::npos) << shown;
  EXPECT_NE(shown.find(" of 2 files done, ", drawn), std::string::npos) << shown;
  EXPECT_NE(shown.find(" blocks compressed", drawn), std::string::npos) << shown;
  // The last drawing is blanked out: a carriage return, blanks, a carriage return.
  ASSERT_GE(shown.size(), 2u);
  EXPECT_EQ(shown.back(), '\r');
  const std::size_t start = shown.find_last_of('\r', shown.size() - 2);
  ASSERT_NE(start, std::string::npos);
  EXPECT_EQ(shown.find_first_not_of(' ', start + 1), shown.size() - 1) << shown;
  EXPECT_GT(shown.size() - start, 20u);
}

// A standard output that fails (a full disk under a log) ends the batch with the one report of
// it, and leaves no new file; a clash reported before anything is converted ends it there.
TEST(Batch, AStandardOutputThatFailsEndsItWithOneReport) {
  TempDir dir;
  std::vector<std::string> args = {"/each", "/jobs:2"};
  for (int i = 0; i < 6; ++i) {
    const std::string name = Join({"f", std::to_string(i), ".wav"});
    WriteWav16(dir / name, StereoSignal(4000, static_cast<std::uint32_t>(i)), 2, 44100);
    args.push_back(name);
  }
  test_support::TRunOptions full;
  full.WorkingDirectory = dir.Path();
  full.Stdout = test_support::TRunOptions::StdoutMode::File;
  full.StdoutFile = "/dev/full";
  auto run = test_support::RunXapack(args, full);
  EXPECT_EQ(run.ExitStatus, 1);
  EXPECT_EQ(run.Stderr, "xapack: cannot write to standard output: No space left on device\n");
  for (const std::string& name : NamesIn(dir.Path())) {
    EXPECT_EQ(name.find(".xapack-"), std::string::npos) << name;
  }

  WriteWav16(dir / "f0.flac", StereoSignal(4000, 9), 2, 44100);
  for (int i = 0; i < 6; ++i) fs::remove(dir / Join({"f", std::to_string(i), ".xa"}));
  args.push_back("f0.flac");
  auto clash = test_support::RunXapack(args, full);
  EXPECT_EQ(clash.ExitStatus, 1);
  EXPECT_EQ(clash.Stderr, "xapack: cannot write to standard output: No space left on device\n");
  for (const std::string& name : NamesIn(dir.Path())) EXPECT_FALSE(name.ends_with(".xa")) << name;

  // A list line refused before anything is converted: its line is the first that fails.
  WriteFileText(dir / "list.txt", "only.xa\nf1.xa f1.wav\n");
  auto listed = test_support::RunXapack({"/list:list.txt"}, full);
  EXPECT_EQ(listed.ExitStatus, 1);
  EXPECT_EQ(listed.Stderr, "xapack: cannot write to standard output: No space left on device\n");
  EXPECT_FALSE(fs::exists(dir / "f1.xa"));
}

}  // namespace
