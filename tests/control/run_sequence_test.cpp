// The run sequence, seen from outside: the built tool is copied into a fresh folder beside
// fixture libraries of known behaviour and run there.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using test_support::TRunOptions;
using test_support::TRunResult;

const std::string kAudiereMissing = "Error: Cannot load required library \"libaudiere.so\".\n";
const std::string kIMAMissing = "Error: Cannot load required library \"libIMAMgr.so\".\n";
const std::string kIncompatible =
    "Error: Incompatible version of required library \"libIMAMgr.so\".\n";
const std::string kUsageLine =
    "Usage: xapack <XAFile> <InFile0> [<InFile1>] [/compress] [/parallel]\n";
// What the usage screen shows for the fixture's format list.
const std::string kUsageScreen = kUsageLine +
                                 "\n"
                                 "Input file formats supported through Audiere:\n"
                                 "\n"
                                 "Fake Wave (*.wav, *.wave) \n"
                                 "Fake Module (*.mod) \n";

// Variant folders of the fixture libraries; "" leaves the library out, kGarbage puts a file
// there that is no library at all.
const std::string kGoodAudiere = "audiere";
const std::string kGoodIMA = "ima_1_1_10_4429";
const std::string kGarbage = "<garbage>";

std::string UnknownOption(const std::string& name) {
  return "Warning: Unknown option \"" + name + "\".\n";
}
std::string UnexpectedParameter(const std::string& argument) {
  return "Warning: Unexpected parameter \"" + argument + "\".\n";
}

void PlaceLibrary(const fs::path& folder, const std::string& variant, const char* file_name) {
  if (variant.empty()) return;
  if (variant == kGarbage) {
    test_support::WriteFileText(folder / file_name, "this is no shared library\n");
    return;
  }
  fs::copy_file(fs::path(XAPACK_FAKES_DIR) / variant / file_name, folder / file_name,
                fs::copy_options::overwrite_existing);
}

// Puts the libraries of the chosen variants into folder under the names the tool looks for.
void PlaceLibraries(const fs::path& folder, const std::string& audiere, const std::string& ima) {
  fs::create_directories(folder);
  PlaceLibrary(folder, audiere, "libaudiere.so");
  PlaceLibrary(folder, ima, "libIMAMgr.so");
}

// Copies the built tool into folder with the chosen libraries beside it; returns its path.
fs::path InstallTool(const fs::path& folder, const std::string& audiere, const std::string& ima) {
  PlaceLibraries(folder, audiere, ima);
  fs::copy_file(test_support::BinDir() / "xapack", folder / "xapack",
                fs::copy_options::overwrite_existing);
  fs::permissions(folder / "xapack", fs::perms::owner_all, fs::perm_options::add);
  return folder / "xapack";
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Every test has its own folder, and the fixture libraries write their calls into a log there.
class RunSequenceTest : public testing::Test {
 protected:
  void SetUp() override { setenv("XAPACK_FAKE_LOG", log_path_.c_str(), 1); }
  void TearDown() override { unsetenv("XAPACK_FAKE_LOG"); }

  // The calls the fixture libraries saw, in order; clears the log for the next run.
  std::vector<std::string> TakeCalls() {
    std::ifstream in(log_path_);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::error_code ignored;
    fs::remove(log_path_, ignored);
    return Lines(text);
  }

  test_support::TempDir root_;
  const std::string log_path_ = (root_ / "calls.log").string();
};

// The libraries' finalisations, in order. dlclose finalises at once; a library still loaded at
// the end of the process is finalised then, after those, the later-loaded one first.
std::vector<std::string> Unloads(const std::vector<std::string>& calls) {
  std::vector<std::string> unloads;
  for (const auto& call : calls) {
    if (call.starts_with("unload ")) unloads.push_back(call.substr(7));
  }
  return unloads;
}

using TNames = std::vector<std::string>;
const TNames kBothUnloaded = {"libaudiere", "libIMAMgr"};

bool Contains(const std::vector<std::string>& calls, const std::string& prefix) {
  for (const auto& call : calls) {
    if (call.starts_with(prefix)) return true;
  }
  return false;
}

// --- Missing or incomplete libraries -----------------------------------------------------

struct TLoadCase {
  const char* Name;
  std::string Audiere;
  std::string IMA;
  std::string Stdout;
  TNames Unloads;  // a library that did load is released, the decoding library first
  // The end of the one line on standard error: the loader's text, or the missing entry point.
  std::string Reason;
};

const std::string kNoSuchFile = "cannot open shared object file: No such file or directory";
std::string MissingEntry(const std::string& name) {
  return "missing entry point \"" + name + "\"";
}

void PrintTo(const TLoadCase& c, std::ostream* os) {
  *os << c.Name;
}

class LibraryLoadTest : public RunSequenceTest, public testing::WithParamInterface<TLoadCase> {};

TEST_P(LibraryLoadTest, WritesOnlyTheLibraryLineWhateverTheArguments) {
  const TLoadCase& c = GetParam();
  fs::path tool = InstallTool(root_ / "bin", c.Audiere, c.IMA);
  const std::vector<std::vector<std::string>> argument_sets = {
      {}, {"/Foo"}, {"out.xa", "in.wav", "/compress", "x", "y"}};
  for (const auto& args : argument_sets) {
    SCOPED_TRACE(testing::PrintToString(args));
    TRunResult result = test_support::Run(tool, args);
    EXPECT_EQ(result.Stdout, c.Stdout);
    const std::string library =
        c.Stdout == kAudiereMissing ? "libaudiere.so" : std::string("libIMAMgr.so");
    EXPECT_TRUE(result.Stderr.starts_with("xapack: " + library + ": ")) << result.Stderr;
    EXPECT_TRUE(result.Stderr.ends_with(c.Reason + "\n")) << result.Stderr;
    EXPECT_EQ(Lines(result.Stderr).size(), 1u) << result.Stderr;
    EXPECT_EQ(result.ExitStatus, 1);
    // Nothing past the failed step runs: no gate, no usage screen, no conversion.
    std::vector<std::string> calls = TakeCalls();
    EXPECT_FALSE(Contains(calls, "GetDLLVersion"));
    EXPECT_FALSE(Contains(calls, "IsHeaderSupported"));
    EXPECT_FALSE(Contains(calls, "AdrGetSupportedFileFormats"));
    EXPECT_FALSE(Contains(calls, "AdrOpenSampleSource"));
    EXPECT_EQ(Unloads(calls), c.Unloads);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LibraryLoadTest,
    testing::Values(
        TLoadCase{"NoDecodingLibrary", "", kGoodIMA, kAudiereMissing, {}, kNoSuchFile},
        TLoadCase{"NeitherLibrary", "", "", kAudiereMissing, {}, kNoSuchFile},
        TLoadCase{"DecodingLibraryIsNoLibrary",
                  kGarbage,
                  kGoodIMA,
                  kAudiereMissing,
                  {},
                  "file too short"},
        TLoadCase{"DecodingLibraryWithoutItsFirstEntry",
                  "audiere_without_AdrGetVersion",
                  kGoodIMA,
                  kAudiereMissing,
                  {"libaudiere"},
                  MissingEntry("AdrGetVersion")},
        TLoadCase{"DecodingLibraryWithoutOpenSampleSource",
                  "audiere_without_AdrOpenSampleSource",
                  kGoodIMA,
                  kAudiereMissing,
                  {"libaudiere"},
                  MissingEntry("AdrOpenSampleSource")},
        TLoadCase{"DecodingLibraryWithoutItsLastEntry",
                  "audiere_without_AdrOpenMIDIDevice",
                  kGoodIMA,
                  kAudiereMissing,
                  {"libaudiere"},
                  MissingEntry("AdrOpenMIDIDevice")},
        // Of several entry points missing, the reason names the first.
        TLoadCase{"DecodingLibraryWithoutTwoEntries",
                  "audiere_without_two_entries",
                  kGoodIMA,
                  kAudiereMissing,
                  {"libaudiere"},
                  MissingEntry("AdrGetSupportedAudioDevices")},
        TLoadCase{"IncompleteDecodingLibraryAndNoCompressor",
                  "audiere_without_AdrOpenMIDIDevice",
                  "",
                  kAudiereMissing,
                  {"libaudiere"},
                  MissingEntry("AdrOpenMIDIDevice")},
        // A library whose own dependency is missing: the loader's text names the dependency.
        TLoadCase{"DecodingLibraryWithoutItsDependency",
                  "audiere_with_missing_dependency",
                  kGoodIMA,
                  kAudiereMissing,
                  {},
                  "libxapack_fake_dependency.so: " + kNoSuchFile},
        TLoadCase{
            "NoCompressorLibrary", kGoodAudiere, "", kIMAMissing, {"libaudiere"}, kNoSuchFile},
        TLoadCase{"CompressorLibraryIsNoLibrary",
                  kGoodAudiere,
                  kGarbage,
                  kIMAMissing,
                  {"libaudiere"},
                  "file too short"},
        TLoadCase{"CompressorWithoutItsFirstEntry", kGoodAudiere, "ima_without_GetIMAManager",
                  kIMAMissing, kBothUnloaded, MissingEntry("GetIMAManager")},
        TLoadCase{"CompressorWithoutAnUncalledEntry", kGoodAudiere, "ima_without_IMADecompress",
                  kIMAMissing, kBothUnloaded, MissingEntry("IMADecompress")},
        TLoadCase{"CompressorWithoutGetDLLVersion", kGoodAudiere, "ima_without_GetDLLVersion",
                  kIMAMissing, kBothUnloaded, MissingEntry("GetDLLVersion")}),
    [](const testing::TestParamInfo<TLoadCase>& info) { return std::string(info.param.Name); });

// The versions are what a user asks for to find out which library is wrong: each one that does
// not load gets a line that says so and its reason, and the run still ends with 0.
TEST_F(RunSequenceTest, VersionsWithoutTheLibrariesSayWhichOneIsMissing) {
  struct TCase {
    std::string Audiere, IMA, Stdout;
    std::vector<std::string> StderrLibraries;
  };
  const std::string kTool = "xapack " XAPACK_VERSION "\n";
  const TCase cases[] = {
      {"",
       "",
       kTool + "libaudiere.so (not loaded)\nlibIMAMgr.so (not loaded)\n",
       {"libaudiere.so", "libIMAMgr.so"}},
      {"",
       kGoodIMA,
       kTool + "libaudiere.so (not loaded)\nlibIMAMgr.so 1.10.4429\n",
       {"libaudiere.so"}},
      {kGoodAudiere,
       "",
       kTool + "libaudiere.so fake\nlibIMAMgr.so (not loaded)\n",
       {"libIMAMgr.so"}},
      {"audiere_without_version_text",
       kGoodIMA,
       kTool + "libaudiere.so (no version)\nlibIMAMgr.so 1.10.4429\n",
       {}},
      // A compressor of a version the conversion refuses still tells its version.
      {kGoodAudiere, "ima_0_1_10_805", kTool + "libaudiere.so fake\nlibIMAMgr.so 1.10.805\n", {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Stdout);
    fs::remove_all(root_ / "bin");
    fs::path tool = InstallTool(root_ / "bin", c.Audiere, c.IMA);
    TRunResult result = test_support::Run(tool, {"/Foo", "--version"});
    EXPECT_EQ(result.Stdout, UnknownOption("Foo") + c.Stdout);
    std::vector<std::string> reasons = Lines(result.Stderr);
    ASSERT_EQ(reasons.size(), c.StderrLibraries.size()) << result.Stderr;
    for (std::size_t i = 0; i < reasons.size(); ++i) {
      EXPECT_TRUE(reasons[i].starts_with("xapack: " + c.StderrLibraries[i] + ": ")) << reasons[i];
    }
    EXPECT_EQ(result.ExitStatus, 0);
  }
}

TEST_F(RunSequenceTest, LibrariesInTheCurrentDirectoryAreNotUsed) {
  fs::path tool = InstallTool(root_ / "bin", "", "");
  PlaceLibraries(root_ / "cwd", kGoodAudiere, kGoodIMA);
  TRunOptions options;
  options.WorkingDirectory = root_ / "cwd";
  TRunResult result = test_support::Run(tool, {}, options);
  EXPECT_EQ(result.Stdout, kAudiereMissing);
  EXPECT_EQ(result.ExitStatus, 1);

  // The same for the compressor library alone.
  PlaceLibraries(root_ / "bin", kGoodAudiere, "");
  result = test_support::Run(tool, {}, options);
  EXPECT_EQ(result.Stdout, kIMAMissing);
  EXPECT_EQ(result.ExitStatus, 1);
}

TEST_F(RunSequenceTest, LibrariesOnTheLibrarySearchPathAreNotUsed) {
  fs::path tool = InstallTool(root_ / "bin", "", "");
  PlaceLibraries(root_ / "search", kGoodAudiere, kGoodIMA);
  const char* saved = std::getenv("LD_LIBRARY_PATH");
  const std::string saved_value = saved != nullptr ? saved : "";
  setenv("LD_LIBRARY_PATH", (root_ / "search").c_str(), 1);
  TRunResult result = test_support::Run(tool, {});
  if (saved != nullptr) {
    setenv("LD_LIBRARY_PATH", saved_value.c_str(), 1);
  } else {
    unsetenv("LD_LIBRARY_PATH");
  }
  EXPECT_EQ(result.Stdout, kAudiereMissing);
  EXPECT_EQ(result.ExitStatus, 1);
}

TEST_F(RunSequenceTest, SymbolicLinkFindsTheLibrariesBesideTheRealExecutable) {
  fs::path tool = InstallTool(root_ / "real", kGoodAudiere, kGoodIMA);
  // Libraries beside the link would fail to load; they must not be looked at.
  PlaceLibraries(root_ / "link", kGarbage, kGarbage);
  fs::create_symlink(tool, root_ / "link" / "xapack");
  TRunOptions options;
  options.WorkingDirectory = root_ / "link";
  TRunResult result = test_support::Run(root_ / "link" / "xapack", {}, options);
  EXPECT_EQ(result.Stdout, kUsageScreen);
  EXPECT_EQ(result.Stderr, "");
  EXPECT_EQ(result.ExitStatus, 0);
}

TEST_F(RunSequenceTest, FolderNameWithBlanksAndHighBytes) {
  fs::path tool = InstallTool(root_ / "my tools" / "\xC3\xBCn\xC3\xAF", kGoodAudiere, kGoodIMA);
  TRunResult result = test_support::Run(tool, {});
  EXPECT_EQ(result.Stdout, kUsageScreen);
  EXPECT_EQ(result.ExitStatus, 0);
}

// The libraries this project builds export every entry point the tool resolves and pass the
// gate.
TEST_F(RunSequenceTest, BuiltLibrariesLoadAndPassTheGate) {
  TRunResult result = test_support::RunXapack({});
  EXPECT_TRUE(
      result.Stdout.starts_with(kUsageLine + "\nInput file formats supported through Audiere:\n\n"))
      << result.Stdout;
  EXPECT_EQ(result.Stderr, "");
  EXPECT_EQ(result.ExitStatus, 0);
}

// --- The version gate ---------------------------------------------------------------------

struct TGateCase {
  const char* Name;
  std::string Variant;  // ima_<IsHeaderSupported answer>_<major>_<minor>_<build>
  bool Passes;
};

void PrintTo(const TGateCase& c, std::ostream* os) {
  *os << c.Name;
}

class VersionGateTest : public RunSequenceTest, public testing::WithParamInterface<TGateCase> {};

TEST_P(VersionGateTest, PassesOnlyConfirmedOrKnownVersions) {
  const TGateCase& c = GetParam();
  fs::path tool = InstallTool(root_ / "bin", kGoodAudiere, c.Variant);
  TRunResult result = test_support::Run(tool, {});
  std::vector<std::string> calls = TakeCalls();
  // The version is asked first, whatever the library will answer, and the library is asked
  // about interface version 1.10.4429.
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[0], "GetDLLVersion");
  EXPECT_EQ(calls[1], "IsHeaderSupported 1 10 4429");
  if (c.Passes) {
    EXPECT_EQ(result.Stdout, kUsageScreen);
    EXPECT_EQ(result.Stderr, "");
    EXPECT_EQ(result.ExitStatus, 0);
  } else {
    EXPECT_EQ(result.Stdout, kIncompatible);
    // The version the library reported, from the variant's name.
    std::string version = c.Variant.substr(c.Variant.find('_', 4) + 1);
    std::replace(version.begin(), version.end(), '_', '.');
    EXPECT_EQ(result.Stderr, "xapack: libIMAMgr.so: version " + version +
                                 " does not support interface 1.10.4429\n");
    EXPECT_EQ(result.ExitStatus, 1);
    EXPECT_FALSE(Contains(calls, "AdrGetSupportedFileFormats"));
  }
  // Also after a failed gate the decoding library is released before the process ends.
  EXPECT_EQ(Unloads(calls), kBothUnloaded);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VersionGateTest,
    testing::Values(TGateCase{"ConfirmedCurrentVersion", "ima_1_1_10_4429", true},
                    TGateCase{"ConfirmedOtherBuild", "ima_1_1_10_805", true},
                    TGateCase{"ConfirmedOtherMajor", "ima_1_2_10_804", true},
                    TGateCase{"ConfirmedByLowByteOf257", "ima_257_1_10_4429", true},
                    TGateCase{"ConfirmedByMinusOne", "ima_minus1_1_10_4429", true},
                    TGateCase{"KnownVersion804", "ima_0_1_10_804", true},
                    TGateCase{"KnownVersion2128", "ima_0_1_10_2128", true},
                    TGateCase{"UnconfirmedCurrentVersion", "ima_0_1_10_4429", false},
                    TGateCase{"UnknownBuild", "ima_0_1_10_805", false},
                    TGateCase{"UnknownMinor", "ima_0_1_11_804", false},
                    TGateCase{"UnknownMajor", "ima_0_2_10_804", false},
                    TGateCase{"Answer256IsNoButKnownVersionPasses", "ima_256_1_10_804", true},
                    TGateCase{"Answer256IsNo", "ima_256_1_10_4429", false}),
    [](const testing::TestParamInfo<TGateCase>& info) { return std::string(info.param.Name); });

// --- Command line and what follows ------------------------------------------------------

TEST_F(RunSequenceTest, NoArgumentsShowsTheUsageScreenAndReleasesBothLibraries) {
  fs::path tool = InstallTool(root_ / "bin", kGoodAudiere, kGoodIMA);
  TRunResult result = test_support::Run(tool, {});
  EXPECT_EQ(result.Stdout, kUsageScreen);
  EXPECT_EQ(result.Stderr, "");
  EXPECT_EQ(result.ExitStatus, 0);
  // Released by the tool, the decoding library first.
  std::vector<std::string> calls = TakeCalls();
  EXPECT_EQ(Unloads(calls), kBothUnloaded);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "AdrGetSupportedFileFormats"), 1);
}

TEST_F(RunSequenceTest, WarningsComeFirstInArgumentOrder) {
  fs::path tool = InstallTool(root_ / "bin", kGoodAudiere, kGoodIMA);
  TRunResult result =
      test_support::Run(tool, {"/Foo", "a", "--compres", "b", "c", "d", "/compress=1"});
  // The conversion opens the first input, which the fixture library cannot read.
  EXPECT_EQ(result.Stdout, UnknownOption("Foo") + UnknownOption("-compres") +
                               UnexpectedParameter("d") + UnknownOption("compress=1") +
                               "Error: Could not read \"b\".\n");
  EXPECT_EQ(result.Stderr, "xapack: b: No such file or directory\n");
  EXPECT_EQ(result.ExitStatus, 1);
  std::vector<std::string> calls = TakeCalls();
  EXPECT_TRUE(Contains(calls, "AdrOpenSampleSource b 0"));
  EXPECT_FALSE(Contains(calls, "AdrOpenSampleSource c"));
}

TEST_F(RunSequenceTest, WarningsPrecedeTheUsageScreen) {
  fs::path tool = InstallTool(root_ / "bin", kGoodAudiere, kGoodIMA);
  TRunResult result = test_support::Run(tool, {"/Foo", "-", "only.xa", "/parallel"});
  EXPECT_EQ(result.Stdout, UnknownOption("Foo") + UnknownOption("") + kUsageScreen);
  EXPECT_EQ(result.Stderr, "");
  EXPECT_EQ(result.ExitStatus, 2);
}

// --- Exit status ---------------------------------------------------------------------------

// What a script learns from the exit status: 0 for the usage screen it asked for, 2 for one
// shown because the command line lacked a file name (nothing asked for was done).
struct TExitCase {
  const char* Name;
  std::vector<std::string> Args;
  std::string Stdout;
  int ExitStatus;
  bool Help = false;  // Stdout is followed by the section that explains the options
};

void PrintTo(const TExitCase& c, std::ostream* os) {
  *os << c.Name;
}

class ExitStatusTest : public RunSequenceTest, public testing::WithParamInterface<TExitCase> {};

TEST_P(ExitStatusTest, TellsAskedForFromIncomplete) {
  const TExitCase& c = GetParam();
  fs::path tool = InstallTool(root_ / "bin", kGoodAudiere, kGoodIMA);
  TRunResult result = test_support::Run(tool, c.Args);
  if (c.Help) {
    ASSERT_TRUE(result.Stdout.starts_with(c.Stdout + "\nOptions start with")) << result.Stdout;
    // Every option, /convert too (the usage line does not list it), and every exit status.
    const std::string help = result.Stdout.substr(c.Stdout.size());
    for (const char* named :
         {"\n  /compress ", "\n  /parallel ", "\n  /convert ", "\n  /pad ", "\n  /damaged ",
          "\n  /each ", "\n  /list:", "\n  /jobs:", "\n  /quiet ", "\n  -h, --help, /? ",
          "\n  --version ", "Exit status: 0 ", "1 an \"Error: \" line", " 2 the command line"}) {
      EXPECT_NE(help.find(named), std::string::npos) << named;
    }
  } else {
    EXPECT_EQ(result.Stdout, c.Stdout);
  }
  EXPECT_EQ(result.ExitStatus, c.ExitStatus);
  EXPECT_EQ(result.Signal, 0);
}

const std::string kVersions =
    "xapack " XAPACK_VERSION "\nlibaudiere.so fake\nlibIMAMgr.so 1.10.4429\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, ExitStatusTest,
    testing::Values(
        TExitCase{"NoArguments", {}, kUsageScreen, 0},
        TExitCase{"DashH", {"-h"}, kUsageScreen, 0, true},
        TExitCase{"DoubleDashHelp", {"--help"}, kUsageScreen, 0, true},
        TExitCase{"SlashQuestionMark", {"/?"}, kUsageScreen, 0, true},
        TExitCase{"HelpBesideFileNamesConvertsNothing",
                  {"out.xa", "in.wav", "--HELP"},
                  kUsageScreen,
                  0,
                  true},
        TExitCase{
            "HelpKeepsOtherWarnings", {"/Foo", "-h"}, UnknownOption("Foo") + kUsageScreen, 0, true},
        TExitCase{"Version", {"--version"}, kVersions, 0},
        TExitCase{"VersionBesideFileNamesConvertsNothing",
                  {"out.xa", "in.wav", "--version"},
                  kVersions,
                  0},
        TExitCase{"OnlyTheXAFile", {"out.xa"}, kUsageScreen, 2},
        TExitCase{"EmptyFirstInput", {"out.xa", ""}, kUsageScreen, 2},
        TExitCase{"OnlyEmptyArguments", {"", ""}, kUsageScreen, 2},
        TExitCase{"DashNameIsAnOption",
                  {"out.xa", "-dash.wav"},
                  UnknownOption("dash.wav") + kUsageScreen,
                  2},
        TExitCase{"OnlyAnOption", {"/compress"}, kUsageScreen, 2},
        TExitCase{"SingleDashVersionIsUnknown",
                  {"-version", "out.xa"},
                  UnknownOption("version") + kUsageScreen,
                  2},
        // The fixture library opens nothing, so a conversion ends with its error line.
        TExitCase{
            "FailedConversion", {"out.xa", "in.wav"}, "Error: Could not read \"in.wav\".\n", 1}),
    [](const testing::TestParamInfo<TExitCase>& info) { return std::string(info.param.Name); });

// --- Lines as they are written ------------------------------------------------------------

// A 16-bit stereo WAV of silence at 44902 Hz, a rate the compressor needs no warning for.
void WriteSilentWav(const fs::path& path, std::uint32_t frames) {
  const std::uint32_t data_bytes = frames * 4;
  std::string wav = "RIFF";
  auto put32 = [&wav](std::uint32_t value) {
    for (int i = 0; i < 4; ++i) wav.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
  };
  auto put16 = [&wav](std::uint16_t value) {
    wav.push_back(static_cast<char>(value & 0xff));
    wav.push_back(static_cast<char>(value >> 8));
  };
  put32(36 + data_bytes);
  wav += "WAVEfmt ";
  put32(16);
  put16(1);
  put16(2);
  put32(44902);
  put32(44902 * 4);
  put16(4);
  put16(16);
  wav += "data";
  put32(data_bytes);
  wav.append(data_bytes, '\0');
  test_support::WriteFileText(path, wav);
}

// Runs tool with standard output on a pipe and reads it until text has arrived (or the pipe
// ends), while the tool is still running; then kills the tool. Returns what was read.
std::string ReadWhileRunning(const fs::path& tool, const std::vector<std::string>& args,
                             const fs::path& folder, const std::string& text, bool& still_running) {
  int out[2];
  EXPECT_EQ(pipe(out), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    if (chdir(folder.c_str()) != 0) _exit(90);
    std::vector<char*> argv;
    std::string program = tool.string();
    argv.push_back(program.data());
    std::vector<std::string> copies = args;
    for (std::string& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(91);
  }
  close(out[1]);
  std::string got;
  // The deadline only keeps a broken tool from hanging the suite; nothing here is timed.
  while (got.find(text) == std::string::npos) {
    pollfd ready{out[0], POLLIN, 0};
    if (poll(&ready, 1, 60000) <= 0) break;
    char buffer[4096];
    ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  int status = 0;
  still_running = waitpid(pid, &status, WNOHANG) == 0;
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  close(out[0]);
  return got;
}

TEST_F(RunSequenceTest, APipeGetsEachLineAsItIsWrittenAndAKilledRunLeavesThem) {
  // The real decoding library, and a compressor that never finishes.
  fs::path tool = InstallTool(root_ / "bin", "", "ima_stalls_while_compressing");
  fs::copy_file(test_support::BinDir() / "libaudiere.so", root_ / "bin" / "libaudiere.so");
  WriteSilentWav(root_ / "in.wav", 4082);
  bool still_running = false;
  const std::string got = ReadWhileRunning(tool, {"out.xa", "in.wav", "/compress"}, root_.Path(),
                                           "Track #0: Compressing\n", still_running);
  EXPECT_EQ(got,
            "Track #0: 2 channel(s), 44902 Hz, 16 bits per sample\n"
            "Track #0: Loading samples\n"
            "Track #0: Compressing\n");
  EXPECT_TRUE(still_running);
}

// --- Standard output that cannot be written -----------------------------------------------

struct TUnwritableCase {
  const char* Name;
  TRunOptions::StdoutMode Mode;
  std::string Audiere;
  std::vector<std::string> Args;
  int ErrorNumber;  // what the report names
};

void PrintTo(const TUnwritableCase& c, std::ostream* os) {
  *os << c.Name;
}

class UnwritableStdoutTest : public RunSequenceTest,
                             public testing::WithParamInterface<TUnwritableCase> {};

TEST_P(UnwritableStdoutTest, ReportsOnStandardErrorAndEndsWithStatusOne) {
  const TUnwritableCase& c = GetParam();
  fs::path tool = InstallTool(root_ / "bin", c.Audiere, kGoodIMA);
  TRunOptions options;
  options.Stdout = c.Mode;
  options.StdoutFile = "/dev/full";
  TRunResult result = test_support::Run(tool, c.Args, options);
  EXPECT_EQ(result.ExitStatus, 1);
  EXPECT_EQ(result.Signal, 0);
  EXPECT_TRUE(result.Stderr.starts_with("xapack: ")) << result.Stderr;
  EXPECT_EQ(Lines(result.Stderr).size(), 1u) << result.Stderr;
  EXPECT_TRUE(result.Stderr.ends_with("\n")) << result.Stderr;
  EXPECT_NE(result.Stderr.find(std::strerror(c.ErrorNumber)), std::string::npos) << result.Stderr;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnwritableStdoutTest,
    testing::Values(
        TUnwritableCase{
            "ClosedUsageScreen", TRunOptions::StdoutMode::Closed, kGoodAudiere, {}, EBADF},
        TUnwritableCase{"ClosedLibraryLine", TRunOptions::StdoutMode::Closed, "", {}, EBADF},
        TUnwritableCase{"ClosedWarnings",
                        TRunOptions::StdoutMode::Closed,
                        kGoodAudiere,
                        {"/Foo", "a", "b", "c", "d"},
                        EBADF},
        TUnwritableCase{"FullUsageScreen", TRunOptions::StdoutMode::File, kGoodAudiere, {}, ENOSPC},
        TUnwritableCase{"FullLibraryLine", TRunOptions::StdoutMode::File, "", {}, ENOSPC},
        TUnwritableCase{"FullWarnings",
                        TRunOptions::StdoutMode::File,
                        kGoodAudiere,
                        {"/Foo", "a", "b", "c", "d"},
                        ENOSPC}),
    [](const testing::TestParamInfo<TUnwritableCase>& info) {
      return std::string(info.param.Name);
    });

}  // namespace
