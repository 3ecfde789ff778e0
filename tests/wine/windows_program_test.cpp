// The Windows program under Wine, beside the Linux build: xapack.exe with the real audiere.dll
// and IMAMgr.dll writes the same XA bytes and the same lines (ended by CR LF), loads its DLLs
// only from its own folder, and the DLLs export exactly their names and need nothing but the
// system.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"
#include "wav_fixtures.h"

namespace {

namespace fs = std::filesystem;
using test_support::ReadFileBytes;
using test_support::TempDir;
using wav_fixtures::StereoSignal;
using wav_fixtures::WriteWav16;

const fs::path kWindowsBuild = XAPACK_WINDOWS_BUILD;
const fs::path kWindowsBin = kWindowsBuild / "bin";
const fs::path kWindowsFakes = kWindowsBuild / "tests" / "windows" / "fakes";

// ---- Reading a PE file's export and import tables ----

struct TPeFile {
  std::vector<std::uint8_t> Bytes;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> Sections;  // (virtual address, size)
  std::vector<std::uint32_t> RawOffsets;
  std::uint32_t DirectoryAddress[2] = {0, 0};  // export, import

  std::uint32_t U32(std::size_t at) const {
    return Bytes[at] | Bytes[at + 1] << 8 | Bytes[at + 2] << 16 |
           static_cast<std::uint32_t>(Bytes[at + 3]) << 24;
  }
  std::uint16_t U16(std::size_t at) const {
    return static_cast<std::uint16_t>(Bytes[at] | Bytes[at + 1] << 8);
  }
  std::size_t Offset(std::uint32_t address) const {
    for (std::size_t i = 0; i < Sections.size(); ++i) {
      if (address >= Sections[i].first && address < Sections[i].first + Sections[i].second) {
        return RawOffsets[i] + (address - Sections[i].first);
      }
    }
    return 0;
  }
  std::string Text(std::uint32_t address) const {
    return reinterpret_cast<const char*>(Bytes.data() + Offset(address));
  }
};

TPeFile ReadPe(const fs::path& path) {
  TPeFile pe;
  pe.Bytes = ReadFileBytes(path);
  std::uint32_t header = pe.U32(0x3c);
  EXPECT_EQ(pe.U32(header), 0x4550u) << path;     // "PE\0\0"
  EXPECT_EQ(pe.U16(header + 4), 0x14cu) << path;  // i386
  std::uint16_t sections = pe.U16(header + 6);
  std::uint16_t optional_size = pe.U16(header + 20);
  std::size_t optional = header + 24;
  EXPECT_EQ(pe.U16(optional), 0x10bu) << path;  // PE32: a 32-bit program
  pe.DirectoryAddress[0] = pe.U32(optional + 96);
  pe.DirectoryAddress[1] = pe.U32(optional + 104);
  std::size_t table = optional + optional_size;
  for (std::uint16_t i = 0; i < sections; ++i) {
    std::size_t at = table + i * 40u;
    pe.Sections.push_back({pe.U32(at + 12), std::max(pe.U32(at + 8), pe.U32(at + 16))});
    pe.RawOffsets.push_back(pe.U32(at + 20));
  }
  return pe;
}

std::vector<std::string> ExportNames(const fs::path& path) {
  TPeFile pe = ReadPe(path);
  std::vector<std::string> names;
  if (pe.DirectoryAddress[0] == 0) return names;
  std::size_t directory = pe.Offset(pe.DirectoryAddress[0]);
  std::uint32_t count = pe.U32(directory + 24);
  std::size_t name_table = pe.Offset(pe.U32(directory + 32));
  for (std::uint32_t i = 0; i < count; ++i) names.push_back(pe.Text(pe.U32(name_table + 4 * i)));
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> ImportedLibraries(const fs::path& path) {
  TPeFile pe = ReadPe(path);
  std::vector<std::string> names;
  if (pe.DirectoryAddress[1] == 0) return names;
  for (std::size_t at = pe.Offset(pe.DirectoryAddress[1]); pe.U32(at + 12) != 0; at += 20) {
    std::string name = pe.Text(pe.U32(at + 12));
    std::transform(name.begin(), name.end(), name.begin(), ::tolower);
    names.push_back(name);
  }
  return names;
}

std::vector<std::string> Sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

TEST(WindowsDlls, ExportExactlyTheNamesTheToolAsksFor) {
  EXPECT_EQ(
      ExportNames(kWindowsBin / "audiere.dll"),
      Sorted({"_AdrGetVersion@0", "_AdrGetSupportedFileFormats@0", "_AdrGetSupportedAudioDevices@0",
              "_AdrGetSampleSize@4", "_AdrOpenDevice@8", "_AdrOpenSampleSource@8",
              "_AdrOpenSampleSourceFromFile@8", "_AdrCreateTone@8", "_AdrCreateSquareWave@8",
              "_AdrCreateWhiteNoise@0", "_AdrCreatePinkNoise@0", "_AdrCreateLoopPointSource@4",
              "_AdrOpenSound@12", "_AdrCreateSampleBuffer@20", "_AdrCreateSampleBufferFromSource@4",
              "_AdrOpenSoundEffect@12", "_AdrOpenFile@8", "_AdrCreateMemoryFile@8",
              "_AdrEnumerateCDDevices@0", "_AdrOpenCDDevice@4", "_AdrOpenMIDIDevice@4",
              // the optional ones beside the 21
              "_AdrGetSourceDamage@12", "_AdrGetOpenFailure@4"}));
  EXPECT_EQ(
      ExportNames(kWindowsBin / "IMAMgr.dll"),
      Sorted({"GetIMAManager", "ReleaseIMAManager", "IMALoadSamples", "IMAUnloadSamples",
              "IMALoadCodes", "IMAUnloadCodes", "IMAGetCompBlockSize", "IMAGetDecompBlockSize",
              "IMAGetCompressedSize", "IMAGetDecompressedSize", "IMAGetCompSizeBySize",
              "IMAGetDecompSizeBySize", "IMACompressBlock", "IMADecompressBlock", "IMACompress",
              "IMADecompress", "IsHeaderSupported", "GetDLLVersion",
              // the optional one beside the 18
              "IMASetProgressCallback"}));
  EXPECT_TRUE(ExportNames(kWindowsBin / "xapack.exe").empty());
}

TEST(WindowsDlls, TheThreeFilesNeedNothingButTheSystem) {
  const std::set<std::string> system = {"kernel32.dll", "msvcrt.dll", "user32.dll",
                                        "advapi32.dll", "mpr.dll",    "shlwapi.dll",
                                        "ws2_32.dll",   "ole32.dll",  "shell32.dll"};
  for (const char* file : {"xapack.exe", "audiere.dll", "IMAMgr.dll"}) {
    std::vector<std::string> imports = ImportedLibraries(kWindowsBin / file);
    EXPECT_FALSE(imports.empty()) << file;
    for (const std::string& library : imports) {
      EXPECT_TRUE(system.count(library) == 1 || library.starts_with("api-ms-win-"))
          << file << " needs " << library;
    }
  }
}

// ---- Running both programs ----

// A folder with the Windows program and the DLLs of the given variants beside it (empty: the
// real one; "-": none).
fs::path InstallWindowsProgram(const TempDir& dir, const std::string& audiere = "",
                               const std::string& imamgr = "") {
  fs::path folder = dir / "program";
  fs::create_directories(folder);
  fs::copy_file(kWindowsBin / "xapack.exe", folder / "xapack.exe");
  fs::copy_file(kWindowsBin / "xaunpack.exe", folder / "xaunpack.exe");
  auto place = [&](const std::string& variant, const char* name) {
    if (variant == "-") return;
    fs::path from = variant.empty() ? kWindowsBin / name : kWindowsFakes / variant / name;
    fs::copy_file(from, folder / name);
  };
  place(audiere, "audiere.dll");
  place(imamgr, "IMAMgr.dll");
  return folder;
}

test_support::TRunResult RunWindows(const fs::path& program, const TempDir& dir,
                                    const std::vector<std::string>& args,
                                    const std::vector<std::string>& environment = {}) {
  std::vector<std::string> command = environment;
  command.push_back("wine");
  command.push_back(program.string());
  command.insert(command.end(), args.begin(), args.end());
  test_support::TRunOptions options;
  options.WorkingDirectory = dir.Path();
  options.TimeoutSeconds = 120;
  return test_support::Run("/usr/bin/env", command, options);
}

test_support::TRunResult RunLinux(const TempDir& dir, const std::vector<std::string>& args) {
  test_support::TRunOptions options;
  options.WorkingDirectory = dir.Path();
  return test_support::RunXapack(args, options);
}

std::string WithCrLf(const std::string& text) {
  std::string converted;
  for (char c : text) {
    if (c == '\n') converted += '\r';
    converted += c;
  }
  return converted;
}

class WindowsProgram : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("WINEDEBUG", "-all", 1);
    // Wine reads the command line and file names in the locale's character set.
    setenv("LC_ALL", "C.UTF-8", 1);
  }
};

struct TConversionCase {
  const char* Name;
  std::vector<std::string> Options;
  bool TwoTracks;
};

void PrintTo(const TConversionCase& c, std::ostream* os) {
  *os << c.Name;
}

class SameBytes : public WindowsProgram, public testing::WithParamInterface<TConversionCase> {};

TEST_P(SameBytes, AsTheLinuxBuildWithTheSameLines) {
  TempDir dir;
  WriteWav16(dir / "a.wav", StereoSignal(30000, 1), 2, 44100);
  WriteWav16(dir / "b.wav", StereoSignal(20000, 2), 2, 44100);
  std::vector<std::string> args = {"out.xa", "a.wav"};
  if (GetParam().TwoTracks) args.push_back("b.wav");
  args.insert(args.end(), GetParam().Options.begin(), GetParam().Options.end());

  auto linux_run = RunLinux(dir, args);
  ASSERT_EQ(linux_run.ExitStatus, 0) << linux_run.Stdout;
  auto linux_bytes = ReadFileBytes(dir / "out.xa");
  fs::remove(dir / "out.xa");

  fs::path program = InstallWindowsProgram(dir);
  auto windows_run = RunWindows(program / "xapack.exe", dir, args);
  EXPECT_EQ(windows_run.ExitStatus, 0) << windows_run.Stderr;
  EXPECT_EQ(windows_run.Stdout, WithCrLf(linux_run.Stdout));
  EXPECT_EQ(ReadFileBytes(dir / "out.xa"), linux_bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Conversions, SameBytes,
    testing::Values(TConversionCase{"Raw", {}, false},
                    TConversionCase{"RawTwoTracksParallel", {"/parallel"}, true},
                    TConversionCase{"CompressedWithTheRateWarning", {"/compress"}, false},
                    TConversionCase{
                        "CompressedTwoTracksParallel", {"-COMPRESS", "/parallel"}, true},
                    TConversionCase{"ResampledByConvert", {"/convert", "/compress"}, true},
                    TConversionCase{"LongOptions", {"--compress", "--CONVERT"}, true},
                    TConversionCase{"PaddedToWholeBlocks", {"/compress", "/pad"}, true}),
    [](const testing::TestParamInfo<TConversionCase>& info) { return info.param.Name; });

// An XA name that cannot seek (a FIFO here, which Wine hands over as a pipe) gets, in order, the
// bytes a file gets, gaps as zeros: raw and compressed, two tracks.
TEST_F(WindowsProgram, AFifoAsTheXAFileGetsTheBytesOfAFile) {
  TempDir dir;
  WriteWav16(dir / "a.wav", StereoSignal(30000, 1), 2, 44100);
  WriteWav16(dir / "b.wav", StereoSignal(20000, 2), 2, 44100);
  fs::path program = InstallWindowsProgram(dir);
  for (bool compress : {false, true}) {
    SCOPED_TRACE(compress ? "/compress" : "raw");
    std::vector<std::string> args = {"file.xa", "a.wav", "b.wav"};
    if (compress) args.push_back("/compress");
    ASSERT_EQ(RunLinux(dir, args).ExitStatus, 0);
    const std::vector<std::uint8_t> file_bytes = ReadFileBytes(dir / "file.xa");

    const fs::path fifo = dir / "fifo.xa";
    fs::remove(fifo);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::vector<std::uint8_t> received;
    std::thread reader([&] {
      const int fd = open(fifo.c_str(), O_RDONLY);
      if (fd < 0) return;
      std::uint8_t chunk[65536];
      for (ssize_t got; (got = read(fd, chunk, sizeof chunk)) > 0;) {
        received.insert(received.end(), chunk, chunk + got);
      }
      close(fd);
    });
    args[0] = "fifo.xa";
    auto run = RunWindows(program / "xapack.exe", dir, args);
    // A run that never opened the FIFO would leave the reader waiting: open it once to end that.
    const int unblock = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (unblock >= 0) close(unblock);
    reader.join();
    EXPECT_EQ(run.ExitStatus, 0) << run.Stdout << run.Stderr;
    EXPECT_EQ(received, file_bytes);
  }
}

// xaunpack.exe reads what xapack wrote back as the Linux xaunpack does: the same lines (with CR
// LF) and the same WAV bytes, decoded by IMAMgr.dll and as stored.
TEST_F(WindowsProgram, XaunpackGivesTheTracksBackAsTheLinuxBuildDoes) {
  TempDir dir;
  WriteWav16(dir / "a.wav", StereoSignal(9000, 6), 2, 44100);
  WriteWav16(dir / "b.wav", StereoSignal(5000, 7), 2, 44100);
  ASSERT_EQ(RunLinux(dir, {"in.xa", "a.wav", "b.wav", "/compress"}).ExitStatus, 0);
  fs::path program = InstallWindowsProgram(dir);
  for (const std::vector<std::string>& extra :
       {std::vector<std::string>{}, std::vector<std::string>{"/adpcm"}}) {
    std::vector<std::string> args = {"in.xa", "t0.wav", "t1.wav"};
    args.insert(args.end(), extra.begin(), extra.end());
    test_support::TRunOptions options;
    options.WorkingDirectory = dir.Path();
    auto linux_run = test_support::Run(test_support::BinDir() / "xaunpack", args, options);
    ASSERT_EQ(linux_run.ExitStatus, 0) << linux_run.Stdout;
    auto linux0 = ReadFileBytes(dir / "t0.wav");
    auto linux1 = ReadFileBytes(dir / "t1.wav");
    fs::remove(dir / "t0.wav");
    fs::remove(dir / "t1.wav");
    auto run = RunWindows(program / "xaunpack.exe", dir, args);
    EXPECT_EQ(run.ExitStatus, 0) << run.Stdout;
    std::string expected = WithCrLf(linux_run.Stdout);
    EXPECT_EQ(run.Stdout, expected);
    EXPECT_EQ(ReadFileBytes(dir / "t0.wav"), linux0);
    EXPECT_EQ(ReadFileBytes(dir / "t1.wav"), linux1);
    fs::remove(dir / "t0.wav");
    fs::remove(dir / "t1.wav");
  }
}

// Both usage screens name the running file as Windows gives it, with its ".exe".
TEST_F(WindowsProgram, BothUsageScreensNameTheRunningFile) {
  TempDir dir;
  fs::path program = InstallWindowsProgram(dir);
  auto pack = RunWindows(program / "xapack.exe", dir, {});
  EXPECT_TRUE(pack.Stdout.starts_with("Usage: xapack.exe <XAFile>")) << pack.Stdout;
  auto unpack = RunWindows(program / "xaunpack.exe", dir, {});
  EXPECT_TRUE(unpack.Stdout.starts_with("Usage: xaunpack.exe <XAFile> [<OutFile0>"))
      << unpack.Stdout;
  EXPECT_EQ(unpack.ExitStatus, 0);
}

// The form a shortcut gives files dropped on it ("xapack.exe /each /compress /convert" and the
// files after it): each file converted to the bytes the Linux build writes, the lines grouped
// under each file's heading, a file that fails named at the end with status 1; the console is
// not the program's own here, so it never waits for a key.
TEST_F(WindowsProgram, TheShortcutFormConvertsEveryDroppedFile) {
  TempDir dir;
  WriteWav16(dir / "a.wav", StereoSignal(30000, 1), 2, 44100);
  WriteWav16(dir / "b mono.wav", StereoSignal(15000, 2), 1, 48000);
  fs::create_directory(dir / "in");
  WriteWav16(dir / "in" / "c.wav", StereoSignal(12000, 3), 2, 22050);
  const std::vector<std::string> options = {"/each", "/compress", "/convert"};
  std::vector<std::vector<std::uint8_t>> linux_bytes;
  for (const char* input : {"a.wav", "b mono.wav", "in/c.wav"}) {
    auto run = RunLinux(dir, {"linux.xa", input, "/compress", "/convert"});
    ASSERT_EQ(run.ExitStatus, 0) << run.Stdout;
    linux_bytes.push_back(ReadFileBytes(dir / "linux.xa"));
  }
  fs::path program = InstallWindowsProgram(dir);
  std::vector<std::string> args = options;
  for (const char* input : {"a.wav", "b mono.wav", "in\\c.wav", "missing.wav"})
    args.push_back(input);
  auto run = RunWindows(program / "xapack.exe", dir, args);
  EXPECT_EQ(run.ExitStatus, 1) << run.Stdout << run.Stderr;
  EXPECT_EQ(ReadFileBytes(dir / "a.xa"), linux_bytes[0]);
  EXPECT_EQ(ReadFileBytes(dir / "b mono.xa"), linux_bytes[1]);
  EXPECT_EQ(ReadFileBytes(dir / "in" / "c.xa"), linux_bytes[2]);
  EXPECT_FALSE(fs::exists(dir / "missing.xa"));
  EXPECT_NE(run.Stdout.find("File 3 of 4: \"in\\c.wav\" -> \"in\\c.xa\"\r\n"
                            "Track #0: 2 channel(s), 22050 Hz, 16 bits per sample\r\n"),
            std::string::npos)
      << run.Stdout;
  EXPECT_NE(run.Stdout.find("File 4 of 4: \"missing.wav\" -> \"missing.xa\"\r\n"
                            "Error: Could not read \"missing.wav\".\r\n"),
            std::string::npos);
  const std::string summary = "Converted 3 of 4 files; 1 failed.\r\n";
  ASSERT_GE(run.Stdout.size(), summary.size());
  EXPECT_EQ(run.Stdout.substr(run.Stdout.size() - summary.size()), summary);
  EXPECT_NE(run.Stderr.find("xapack: \"missing.wav\" -> \"missing.xa\": not converted\r\n"),
            std::string::npos)
      << run.Stderr;

  // A list, and /out into a new folder, as on Linux.
  test_support::WriteFileText(dir / "list.txt", "\"two.xa\" a.wav \"b mono.wav\" /parallel\r\n");
  auto listed = RunWindows(program / "xapack.exe", dir, {"/list:list.txt", "/convert", "/quiet"});
  EXPECT_EQ(listed.ExitStatus, 0) << listed.Stdout;
  EXPECT_EQ(listed.Stdout, "Converted 1 of 1 files; 0 failed.\r\n");
  auto linux_two = RunLinux(dir, {"linux.xa", "a.wav", "b mono.wav", "/parallel", "/convert"});
  ASSERT_EQ(linux_two.ExitStatus, 0);
  EXPECT_EQ(ReadFileBytes(dir / "two.xa"), ReadFileBytes(dir / "linux.xa"));
  auto out = RunWindows(program / "xapack.exe", dir, {"/each", "a.wav", "/out:new\\xa", "/jobs:2"});
  EXPECT_EQ(out.ExitStatus, 0) << out.Stdout;
  EXPECT_TRUE(fs::exists(dir / "new" / "xa" / "a.xa"));
}

// ---- The console: a window of the program's own, a command prompt's, Ctrl+C ----

// What tests/windows/console_host.exe reports of xapack.exe run in a console: the prefix it runs
// in has a graphics driver, so that consoles get windows as on Windows.
std::vector<std::string> RunInConsole(const TempDir& dir, const char* mode,
                                      const std::vector<std::string>& args) {
  std::vector<std::string> host_args = {mode, "program\\xapack.exe"};
  host_args.insert(host_args.end(), args.begin(), args.end());
  auto run = RunWindows(kWindowsBuild / "tests" / "windows" / "console_host.exe", dir, host_args,
                        {std::string("WINEPREFIX=") + XAPACK_WINE_CONSOLE_PREFIX});
  EXPECT_EQ(run.ExitStatus, 0) << run.Stdout << run.Stderr;
  std::vector<std::string> lines;
  std::istringstream in(run.Stdout);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool Holds(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Dropped onto a shortcut, a batch runs in a console window of its own, which closes when it
// ends: after the summary it waits for a key there, and only there. Beside a command prompt in
// its console, and in a console without a window (a program started out of sight), it ends at
// once.
TEST_F(WindowsProgram, ABatchWaitsForAKeyOnlyInAConsoleWindowOfItsOwn) {
  TempDir dir;
  WriteWav16(dir / "a.wav", StereoSignal(30000, 1), 2, 44100);
  WriteWav16(dir / "b.wav", StereoSignal(20000, 2), 2, 48000);
  auto linux_run = RunLinux(dir, {"/each", "a.wav", "b.wav", "/compress", "/out:linux"});
  ASSERT_EQ(linux_run.ExitStatus, 0) << linux_run.Stdout;
  InstallWindowsProgram(dir);
  const std::string prompt = "screen: Press a key to close this window.";
  for (const char* mode : {"own", "prompt", "hidden"}) {
    SCOPED_TRACE(mode);
    fs::remove(dir / "a.xa");
    fs::remove(dir / "b.xa");
    const std::vector<std::string> lines =
        RunInConsole(dir, mode, {"/each", "a.wav", "b.wav", "/compress"});
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "exit 0");
    EXPECT_FALSE(Holds(lines, "released"));
    const std::string own = mode;
    if (own == "own") {
      EXPECT_TRUE(Holds(lines, "waiting: yes"));
      const auto summary =
          std::find(lines.begin(), lines.end(), "screen: Converted 2 of 2 files; 0 failed.");
      ASSERT_NE(summary, lines.end());
      EXPECT_EQ(*(summary + 1), prompt);
    } else {
      EXPECT_FALSE(Holds(lines, prompt));
    }
    if (own == "prompt") {
      EXPECT_TRUE(Holds(lines, "screen: Converted 2 of 2 files; 0 failed."));
    }
    EXPECT_EQ(ReadFileBytes(dir / "a.xa"), ReadFileBytes(dir / "linux" / "a.xa"));
    EXPECT_EQ(ReadFileBytes(dir / "b.xa"), ReadFileBytes(dir / "linux" / "b.xa"));
  }
}

// Ctrl+C in the middle of a batch, once a file has been written: the batch ends there, every
// file written so far keeps the bytes the Linux build writes, and no new file of any job is
// left.
TEST_F(WindowsProgram, CtrlCInABatchLeavesTheFilesWrittenAndNothingElse) {
  TempDir dir;
  constexpr int kFiles = 24;
  std::vector<std::string> args = {"/each", "/compress", "/jobs:2"};
  for (int i = 0; i < kFiles; ++i) {
    std::string name = "f";
    name += std::to_string(i);
    name += ".wav";
    WriteWav16(dir / name, StereoSignal(352800, static_cast<std::uint32_t>(i)), 2, 44100);
    args.push_back(name);
  }
  std::vector<std::string> linux_args = args;
  linux_args.push_back("/out:linux");
  auto linux_run = RunLinux(dir, linux_args);
  ASSERT_EQ(linux_run.ExitStatus, 0) << linux_run.Stdout;
  InstallWindowsProgram(dir);
  const std::vector<std::string> lines = RunInConsole(dir, "break", args);
  ASSERT_FALSE(lines.empty());
  // Windows ends a process that Ctrl+C reaches with STATUS_CONTROL_C_EXIT; Wine with 0.
  EXPECT_TRUE(lines.back() == "exit c000013a" || lines.back() == "exit 0") << lines.back();
  for (const std::string& line : lines)
    EXPECT_FALSE(line.starts_with("screen: Converted ")) << line;
  int written = 0;
  for (const std::string& name : test_support::NamesIn(dir.Path())) {
    EXPECT_EQ(name.find(".xapack-"), std::string::npos) << name;
    if (!name.ends_with(".xa")) continue;
    ++written;
    EXPECT_EQ(ReadFileBytes(dir / name), ReadFileBytes(dir / "linux" / name)) << name;
  }
  EXPECT_GE(written, 1);
  EXPECT_LT(written, kFiles);
}

TEST_F(WindowsProgram, NamesInEveryScriptReachTheFileSystemWhole) {
  TempDir dir;
  const std::string input = "\xd0\x9c\xd1\x83\xd0\xb7\xd1\x8b\xd0\xba\xd0\xb0 1.wav";  // Cyrillic
  const std::string output = "\xe9\x9f\xb3\xe6\xa5\xbd.xa";                            // Japanese
  WriteWav16(dir / input, StereoSignal(5000, 3), 2, 44100);
  auto linux_run = RunLinux(dir, {"linux.xa", input});
  ASSERT_EQ(linux_run.ExitStatus, 0);
  fs::path program = InstallWindowsProgram(dir);
  auto run = RunWindows(program / "xapack.exe", dir, {output, input, "/compress"});
  EXPECT_EQ(run.ExitStatus, 0) << run.Stdout << run.Stderr;
  ASSERT_TRUE(fs::exists(dir / output));
  auto missing = RunWindows(program / "xapack.exe", dir, {output, "\xd0\x9d\xd0\xb5\xd1\x82.wav"});
  EXPECT_EQ(missing.Stdout, "Error: Could not read \"\xd0\x9d\xd0\xb5\xd1\x82.wav\".\r\n");
  EXPECT_EQ(missing.ExitStatus, 1);
}

// Lossy decoders compute in floating point with each system's compiler and maths library: the
// header, the sizes and the lines agree, and every sample within one 16-bit step.
TEST_F(WindowsProgram, LossyInputsGiveTheSameLayoutAndSamplesWithinOneStep) {
  TempDir dir;
  std::vector<std::int16_t> samples = StereoSignal(44100, 4);
  const std::pair<const char*, int> formats[] = {
      {"in.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
      {"in.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III},
      {"in.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS}};
  fs::path program = InstallWindowsProgram(dir);
  for (const auto& [name, format] : formats) {
    SF_INFO info{};
    info.samplerate = std::string(name) == "in.opus" ? 48000 : 44100;
    info.channels = 2;
    info.format = format;
    SNDFILE* file = sf_open((dir / name).c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << name << sf_strerror(nullptr);
    sf_writef_short(file, samples.data(), static_cast<sf_count_t>(samples.size() / 2));
    sf_close(file);

    auto linux_run = RunLinux(dir, {"linux.xa", name});
    auto windows_run = RunWindows(program / "xapack.exe", dir, {"windows.xa", name});
    ASSERT_EQ(linux_run.ExitStatus, 0) << name;
    EXPECT_EQ(windows_run.ExitStatus, 0) << name;
    EXPECT_EQ(windows_run.Stdout, WithCrLf(linux_run.Stdout)) << name;
    auto a = ReadFileBytes(dir / "linux.xa");
    auto b = ReadFileBytes(dir / "windows.xa");
    ASSERT_EQ(a.size(), b.size()) << name;
    EXPECT_TRUE(std::equal(a.begin(), a.begin() + 2048, b.begin())) << name;
    int worst = 0;
    for (std::size_t i = 2048; i + 1 < a.size(); i += 2) {
      int x = static_cast<std::int16_t>(a[i] | a[i + 1] << 8);
      int y = static_cast<std::int16_t>(b[i] | b[i + 1] << 8);
      worst = std::max(worst, std::abs(x - y));
    }
    EXPECT_LE(worst, 1) << name;
  }
}

// The 32-bit program reads inputs past 2 GiB with 64-bit offsets: an MP3 (mpg123's 64-bit
// reader) and an Ogg Vorbis file (libvorbisfile's 32-bit tell: read forward only) followed by a
// sparse stretch of zeros to 2.5 GiB give the XA file the same inputs give without it.
TEST_F(WindowsProgram, InputsPastTwoGiBReadAsWithoutTheirTail) {
  TempDir dir;
  std::vector<std::int16_t> samples = StereoSignal(44100, 5);
  const std::pair<const char*, int> formats[] = {
      {"in.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III},
      {"in.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS}};
  fs::path program = InstallWindowsProgram(dir);
  for (const auto& [name, format] : formats) {
    SCOPED_TRACE(name);
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 2;
    info.format = format;
    SNDFILE* file = sf_open((dir / name).c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    sf_writef_short(file, samples.data(), static_cast<sf_count_t>(samples.size() / 2));
    sf_close(file);
    auto short_run = RunWindows(program / "xapack.exe", dir, {"short.xa", name});
    ASSERT_EQ(short_run.ExitStatus, 0) << short_run.Stdout;
    fs::resize_file(dir / name, (std::uintmax_t{5} << 30) / 2);
    auto long_run = RunWindows(program / "xapack.exe", dir, {"long.xa", name});
    EXPECT_EQ(long_run.ExitStatus, 0) << long_run.Stdout << long_run.Stderr;
    EXPECT_EQ(long_run.Stdout, short_run.Stdout);
    EXPECT_TRUE(ReadFileBytes(dir / "long.xa") == ReadFileBytes(dir / "short.xa"));
    fs::remove(dir / name);
  }
}

// A damaged input is refused with the same line as on Linux, and /damaged writes the same bytes
// (FLAC decodes alike on both systems): the optional damage report is reached by its decorated
// name.
TEST_F(WindowsProgram, ADamagedInputIsRefusedOrWarnedAboutAsOnLinux) {
  TempDir dir;
  std::vector<std::int16_t> samples = StereoSignal(44100 * 3, 6);
  SF_INFO info{};
  info.samplerate = 44100;
  info.channels = 2;
  info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open((dir / "in.flac").c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
  sf_writef_short(file, samples.data(), static_cast<sf_count_t>(samples.size() / 2));
  sf_close(file);
  std::vector<std::uint8_t> bytes = ReadFileBytes(dir / "in.flac");
  for (std::size_t i = bytes.size() / 3; i < bytes.size() / 3 + 600; ++i) bytes[i] ^= 0x5A;
  test_support::WriteFileBytes(dir / "in.flac", bytes.data(), bytes.size());
  fs::path program = InstallWindowsProgram(dir);
  for (bool allow : {false, true}) {
    std::vector<std::string> linux_args = {"linux.xa", "in.flac"};
    std::vector<std::string> windows_args = {"windows.xa", "in.flac"};
    if (allow) {
      linux_args.push_back("/damaged");
      windows_args.push_back("/damaged");
    }
    auto linux_run = RunLinux(dir, linux_args);
    auto windows_run = RunWindows(program / "xapack.exe", dir, windows_args);
    EXPECT_NE(linux_run.Stdout.find("\"in.flac\" is damaged: "), std::string::npos);
    EXPECT_EQ(windows_run.Stdout, WithCrLf(linux_run.Stdout));
    EXPECT_EQ(windows_run.ExitStatus, allow ? 0 : 1);
    EXPECT_EQ(linux_run.ExitStatus, allow ? 0 : 1);
  }
  EXPECT_TRUE(ReadFileBytes(dir / "windows.xa") == ReadFileBytes(dir / "linux.xa"));
}

TEST_F(WindowsProgram, TheUsageScreenListsTheFormatsWithCrLf) {
  TempDir dir;
  auto linux_run = RunLinux(dir, {});
  fs::path program = InstallWindowsProgram(dir);
  auto run = RunWindows(program / "xapack.exe", dir, {});
  std::string expected = WithCrLf(linux_run.Stdout);
  std::size_t name = expected.find("xapack ");
  ASSERT_NE(name, std::string::npos);
  expected.replace(name, 6, "xapack.exe");
  EXPECT_EQ(run.Stdout, expected);
  EXPECT_NE(run.Stdout.find("FLAC (*.flac) \r\n"), std::string::npos);
  EXPECT_EQ(run.ExitStatus, 0);
}

// The help screen as on Linux, with CR LF; the versions also when neither DLL is there.
TEST_F(WindowsProgram, HelpAndVersionsAsOnLinux) {
  TempDir dir;
  auto linux_run = RunLinux(dir, {"--help"});
  fs::path program = InstallWindowsProgram(dir);
  auto run = RunWindows(program / "xapack.exe", dir, {"/?"});
  std::string expected = WithCrLf(linux_run.Stdout);
  expected.replace(expected.find("xapack "), 6, "xapack.exe");
  EXPECT_EQ(run.Stdout, expected);
  EXPECT_NE(run.Stdout.find("\r\n  /convert "), std::string::npos);
  EXPECT_EQ(run.ExitStatus, 0);

  TempDir bare_dir;
  fs::path bare = InstallWindowsProgram(bare_dir, "-", "-");
  auto versions = RunWindows(bare / "xapack.exe", bare_dir, {"--version"});
  EXPECT_EQ(versions.Stdout,
            "xapack " XAPACK_VERSION "\r\naudiere.dll (not loaded)\r\nIMAMgr.dll (not loaded)\r\n");
  EXPECT_TRUE(versions.Stderr.starts_with("xapack: audiere.dll: ")) << versions.Stderr;
  EXPECT_NE(versions.Stderr.find("\nxapack: IMAMgr.dll: "), std::string::npos) << versions.Stderr;
  EXPECT_EQ(versions.ExitStatus, 0);
}

struct TErrorCase {
  const char* Name;
  std::string Audiere;  // the DLL variants beside the program
  std::string IMAMgr;
  std::vector<std::string> Args;
  std::string Stdout;
  int ExitStatus;
};

void PrintTo(const TErrorCase& c, std::ostream* os) {
  *os << c.Name;
}

class ErrorLines : public WindowsProgram, public testing::WithParamInterface<TErrorCase> {};

TEST_P(ErrorLines, EndTheRunWithTheirLineAndStatus) {
  TempDir dir;
  WriteWav16(dir / "in.wav", StereoSignal(100, 5), 2, 44100);
  fs::path program = InstallWindowsProgram(dir, GetParam().Audiere, GetParam().IMAMgr);
  auto run = RunWindows(program / "xapack.exe", dir, GetParam().Args);
  EXPECT_EQ(run.Stdout, GetParam().Stdout);
  EXPECT_EQ(run.ExitStatus, GetParam().ExitStatus);
  EXPECT_FALSE(fs::exists(dir / "out.xa"));
}

const std::string kNoAudiere = "Error: Cannot load required library \"audiere.dll\".\r\n";
const std::string kNoIMAMgr = "Error: Cannot load required library \"IMAMgr.dll\".\r\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, ErrorLines,
    testing::Values(
        TErrorCase{"MissingAudiere", "-", "", {"/bogus"}, kNoAudiere, 1},
        TErrorCase{
            "AudiereLacksAnEntryPoint", "audiere_without_AdrOpenMIDIDevice", "", {}, kNoAudiere, 1},
        TErrorCase{"MissingIMAMgr", "", "-", {}, kNoIMAMgr, 1},
        TErrorCase{"IMAMgrLacksAnEntryPoint", "", "ima_without_GetDLLVersion", {}, kNoIMAMgr, 1},
        TErrorCase{"IncompatibleVersion",
                   "",
                   "ima_incompatible",
                   {"out.xa", "in.wav"},
                   "Error: Incompatible version of required library \"IMAMgr.dll\".\r\n",
                   1},
        TErrorCase{"MissingInput",
                   "",
                   "",
                   {"out.xa", "none.wav"},
                   "Error: Could not read \"none.wav\".\r\n",
                   1},
        TErrorCase{"UnwritableOutput",
                   "",
                   "",
                   {"no\\such\\folder\\out.xa", "in.wav"},
                   // Found before the track is loaded.
                   "Track #0: 2 channel(s), 44100 Hz, 16 bits per sample\r\n"
                   "Error: Cannot write to \"no\\such\\folder\\out.xa\".\r\n",
                   1}),
    [](const testing::TestParamInfo<TErrorCase>& info) { return info.param.Name; });

TEST_F(WindowsProgram, AKnownVersionPassesTheGateAlthoughTheLibraryAnswersNo) {
  TempDir dir;
  fs::path program = InstallWindowsProgram(dir, "", "ima_known_1_10_2128");
  auto run = RunWindows(program / "xapack.exe", dir, {});
  EXPECT_TRUE(run.Stdout.starts_with("Usage: xapack.exe <XAFile>")) << run.Stdout;
  EXPECT_EQ(run.ExitStatus, 0);
}

// DLLs of those names in the current folder and on PATH are never used.
TEST_F(WindowsProgram, LoadsItsLibrariesOnlyFromItsOwnFolder) {
  TempDir dir;
  fs::path program = InstallWindowsProgram(dir, "-", "-");
  fs::copy_file(kWindowsBin / "audiere.dll", dir / "audiere.dll");
  fs::copy_file(kWindowsBin / "IMAMgr.dll", dir / "IMAMgr.dll");
  fs::create_directories(dir / "onpath");
  fs::copy_file(kWindowsBin / "audiere.dll", dir / "onpath" / "audiere.dll");
  fs::copy_file(kWindowsBin / "IMAMgr.dll", dir / "onpath" / "IMAMgr.dll");
  std::string on_path = "WINEPATH=Z:" + (dir / "onpath").string();
  std::replace(on_path.begin(), on_path.end(), '/', '\\');
  auto run = RunWindows(program / "xapack.exe", dir, {}, {on_path});
  EXPECT_EQ(run.Stdout, kNoAudiere);
  EXPECT_EQ(run.ExitStatus, 1);
}

}  // namespace
