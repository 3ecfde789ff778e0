// Every way a run of the built tool can end, under valgrind: no memory error, no definite or
// indirect leak, and no descriptor left open beyond the standard three. (The sanitizer build
// leaves these out; LeakSanitizer watches its runs instead.)
#include <gtest/gtest.h>
#include <sndfile.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "damaged_inputs.h"
#include "run_support.h"
#include "test_support.h"
#include "valgrind_run.h"

namespace reliability {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;
using test_support::TRunOptions;

// The inputs every case may use, written once per case into its folder.
void WriteInputs(const fs::path& dir) {
  WriteGoodInput(dir / "in.wav");
  // One channel, so whichever track position it is given, the run ends at the check for 16-bit
  // stereo.
  WriteWavInput(dir / "mono.wav", SF_FORMAT_PCM_16, 1, kGoodRate, 1000);
  // 44100 Hz differs from the 44902 Hz of in.wav while the sample format agrees, so a pair of the
  // two passes the format check and ends at the one for equal rates.
  WriteWavInput(dir / "other-rate.wav", SF_FORMAT_PCM_16, 2, 44100, 1000);
  // 16-bit stereo like the good input, so just the rate is at fault: 1000 Hz lies below the 2042
  // Hz that the expected error line gives as the least for compressing.
  WriteWavInput(dir / "low-rate.wav", SF_FORMAT_PCM_16, 2, 1000, 1000);
  fs::create_directory(dir / "tool");
}

// One way for a run to end: what to start and what to expect. The members with defaults come last,
// so a row of the table spells them out just where it differs. Name also becomes the test's name,
// so it must be unique and made of letters, digits and underscores.
struct TEnding {
  const char* Name;
  // File names are relative to the case's temporary folder, which is the tool's working directory.
  std::vector<std::string> Args;
  int ExitStatus;
  std::string LastLine;  // on standard output; empty when standard output is not captured
  TRunOptions::StdoutMode Stdout = TRunOptions::StdoutMode::Capture;
  // Read just when Stdout is StdoutMode::File.
  const char* StdoutFile = "";
  // The libraries left out of the tool's folder.
  std::vector<const char*> Missing = {};
};

// An empty LastLine turns the check of the last line off, as for the usage screen and the runs
// whose standard output cannot be written. DecodingLibraryMissing removes both libraries and
// expects libaudiere.so to be named, which pins down the one that is reported first.
const TEnding kEndings[] = {
    {"Converted", {"out.xa", "in.wav"}, 0, "Track #0: Writing"},
    {"ConvertedTwoCompressed", {"/compress", "out.xa", "in.wav", "in.wav"}, 0, "Track #1: Writing"},
    {"UsageScreen", {}, 0, ""},
    {"CouldNotReadInput0",
     {"out.xa", "gone.wav", "in.wav"},
     1,
     "Error: Could not read \"gone.wav\"."},
    {"CouldNotReadInput1",
     {"out.xa", "in.wav", "gone.wav"},
     1,
     "Error: Could not read \"gone.wav\"."},
    {"Track0Not16BitStereo",
     {"out.xa", "mono.wav", "in.wav"},
     1,
     "Error: All tracks are required to have 16-bit samples and 2 channels."},
    {"Track1Not16BitStereo",
     {"out.xa", "in.wav", "mono.wav"},
     1,
     "Error: All tracks are required to have 16-bit samples and 2 channels."},
    {"DifferentRates",
     {"out.xa", "in.wav", "other-rate.wav"},
     1,
     "Error: All tracks are required to have the same sample rate."},
    {"RateTooLowToCompress",
     {"/compress", "out.xa", "low-rate.wav"},
     1,
     "Error: Sample rate 1000 Hz is too low to compress. Use at least 2042 Hz."},
    {"CannotWrite", {"missing/out.xa", "in.wav"}, 1, "Error: Cannot write to \"missing/out.xa\"."},
    {"WritingFailed",
     {"/dev/full", "in.wav", "in.wav"},
     1,
     "Error: Writing to \"/dev/full\" failed."},
    {"StandardOutputClosed", {"out.xa", "in.wav"}, 1, "", TRunOptions::StdoutMode::Closed},
    {"StandardOutputFull", {"out.xa", "in.wav"}, 1, "", TRunOptions::StdoutMode::File, "/dev/full"},
    {"StandardOutputPipeClosed", {"out.xa", "in.wav"}, 1, "", TRunOptions::StdoutMode::BrokenPipe},
    {"DecodingLibraryMissing",
     {"out.xa", "in.wav"},
     1,
     "Error: Cannot load required library \"libaudiere.so\".",
     TRunOptions::StdoutMode::Capture,
     "",
     {"libaudiere.so", "libIMAMgr.so"}},
    {"CompressorLibraryMissing",
     {"out.xa", "in.wav"},
     1,
     "Error: Cannot load required library \"libIMAMgr.so\".",
     TRunOptions::StdoutMode::Capture,
     "",
     {"libIMAMgr.so"}},
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in failures
// instead of the bytes of the struct.
void PrintTo(const TEnding& ending, std::ostream* out) {
  *out << ending.Name;
}

// Drops the newlines at the end, then takes what follows the last one left: "a\nb\n" gives "b".
// Empty text, or text of newlines alone, gives an empty string.
std::string LastLine(const std::string& text) {
  std::string trimmed = text;
  while (!trimmed.empty() && trimmed.back() == '\n') trimmed.pop_back();
  std::size_t start = trimmed.rfind('\n');
  return start == std::string::npos ? trimmed : trimmed.substr(start + 1);
}

// Finished comes first because the other two numbers mean nothing without valgrind's summary:
// LeftOpen is 0 even for an empty log. The ASSERT leaves this function alone; the calling test
// goes on.
void ExpectClean(const TValgrindRun& run) {
  ASSERT_TRUE(run.Finished) << run.Run.Stderr << run.Log;
  EXPECT_EQ(run.Errors, 0) << run.Log;
  EXPECT_EQ(run.LeftOpen, 0) << run.Log;
}

// The harness itself: a program that leaks a block and a descriptor fails both checks.
TEST(ValgrindHarness, SeesALostBlockAndAnOpenDescriptor) {
  if (ValgrindPath().empty()) GTEST_SKIP() << "valgrind is not installed";
  TempDir dir;
  const TValgrindRun run = RunUnderValgrind(test_support::BinDir() / "reliability_leaky_child", {},
                                            TRunOptions{}, dir / "valgrind.log");
  ASSERT_TRUE(run.Finished) << run.Log;
  // The lost block makes one loss record of a definite leak, which RunUnderValgrind has valgrind
  // count as an error.
  EXPECT_EQ(run.Errors, 1) << run.Log;
  EXPECT_EQ(run.LeftOpen, 1) << run.Log;
}

class Leaks : public ::testing::TestWithParam<TEnding> {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so no case starts without valgrind.
    if (ValgrindPath().empty()) GTEST_SKIP() << "valgrind is not installed";
  }
};

TEST_P(Leaks, EveryEndingReleasesEverything) {
  const TEnding& ending = GetParam();
  TempDir dir;
  WriteInputs(dir.Path());
  // The case works on its own copy because the next line may delete libraries, which must stay in
  // the build folder for the other tests.
  const fs::path tool = CopyToolFor(dir / "tool");
  for (const char* library : ending.Missing) fs::remove(dir / "tool" / library);

  TRunOptions options;
  options.WorkingDirectory = dir.Path();
  options.Stdout = ending.Stdout;
  options.StdoutFile = ending.StdoutFile;
  const TValgrindRun run = RunUnderValgrind(tool, ending.Args, options, dir / "valgrind.log");
  EXPECT_EQ(run.Run.Signal, 0);
  // valgrind passes the tool's own status on unless it found errors, when it ends with a status of
  // its own. A leak therefore fails this check as well as ExpectClean.
  EXPECT_EQ(run.Run.ExitStatus, ending.ExitStatus) << run.Run.Stdout << run.Run.Stderr;
  if (!ending.LastLine.empty()) {
    EXPECT_EQ(LastLine(run.Run.Stdout), ending.LastLine);
  }
  // In these modes the tool cannot write its console lines, so the reason has to arrive on
  // standard error, which Run captures in every mode.
  if (ending.Stdout != TRunOptions::StdoutMode::Capture) {
    EXPECT_TRUE(run.Run.Stderr.starts_with("xapack: cannot write to standard output: "))
        << run.Run.Stderr;
  }
  ExpectClean(run);
}

INSTANTIATE_TEST_SUITE_P(Endings, Leaks, ::testing::ValuesIn(kEndings),
                         [](const auto& info) { return std::string(info.param.Name); });

// Each decoder's way out of a broken file: the intact file and three damages of it, through
// the tool.
class DecoderLeaks : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (ValgrindPath().empty()) GTEST_SKIP() << "valgrind is not installed";
  }
};

TEST_P(DecoderLeaks, BrokenFilesReleaseEverything) {
  TempDir dir;
  const TBaseInput base = MakeBaseInput(GetParam(), dir.Path());
  ASSERT_FALSE(base.Bytes.empty());
  const std::vector<TDamagedInput> damaged = Damage(base, 1);
  // The undamaged file goes first, so the decoder's normal way out is covered beside its failures.
  std::vector<TDamagedInput> picked = {{base.Format + " intact", base.Bytes}};
  // One cut in the header, one halfway, one header field and one flip, as the set orders them.
  auto first = [&](const std::string& kind, std::size_t skip) {
    // Returns match number skip + 1: the count goes down just on entries whose name contains kind,
    // as && does not evaluate its right side otherwise. With skip 10 that is the eleventh cut.
    // skip is a copy, so each call counts from the start.
    for (const TDamagedInput& d : damaged) {
      if (d.Name.find(kind) != std::string::npos && skip-- == 0) return d;
    }
    // With fewer matches than asked for, the first damage stands in, so the case still runs;
    // damaged must not be empty.
    return damaged.front();
  };
  picked.push_back(first(" cut@", 10));
  picked.push_back(first(" cut@", 30));
  // For "mod" the damaged header field is looked up under " songlength" instead of " field@".
  picked.push_back(first(base.Format == "mod" ? " songlength" : " field@", 0));
  picked.push_back(first(" flip@", 0));

  TRunOptions options;
  options.WorkingDirectory = dir.Path();
  const fs::path tool = test_support::BinDir() / "xapack";
  for (const TDamagedInput& input : picked) {
    SCOPED_TRACE(input.Name);
    // Each input replaces the one before under the same name. The file is truncated on opening, so
    // a short cut keeps no tail of a longer input.
    test_support::WriteFileBytes(dir / "in", input.Bytes.data(), input.Bytes.size());
    const TValgrindRun run =
        RunUnderValgrind(tool, {"out.xa", "in"}, options, dir / "valgrind.log");
    EXPECT_EQ(run.Run.Signal, 0);
    // A damaged file may still be converted or may be refused, and both are fine here. valgrind's
    // error status or a failed start is not.
    EXPECT_TRUE(run.Run.ExitStatus == 0 || run.Run.ExitStatus == 1) << run.Run.ExitStatus;
    ExpectClean(run);
  }
}

INSTANTIATE_TEST_SUITE_P(EveryFormat, DecoderLeaks, ::testing::ValuesIn(BaseFormats()),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace reliability
