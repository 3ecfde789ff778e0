// Every failure point tried: each run kind of xapack and xaunpack is run again and again with its
// 1st, 2nd, 3rd, ... system call (of the platform layer and of the decoding library's file
// layer) or allocation (of the tool and both libraries) made to fail, until a run no longer
// reaches its Nth. Every run ends either exactly as the undisturbed run, or with exit status 1
// after one "Error: " line (or one run-time error line on standard error), the files it was to
// replace as they were, no temporary file left, and no sanitizer report.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fault_sweep_support.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using fault_sweep::TRunKind;
using test_support::TempDir;
using test_support::TRunOptions;
using test_support::TRunResult;

// A system call that fails with an I/O error, one interrupted by a signal (EINTR: a call that
// reads or writes is tried again), or an allocation that fails.
enum class TFault { Call, Interrupt, Allocation };

const char* FaultName(TFault fault) {
  return fault == TFault::Call        ? "system calls"
         : fault == TFault::Interrupt ? "interrupted calls"
                                      : "allocations";
}

// The programs' kinds, and beyond them every decoder family behind the decoding library in a
// raw conversion, and a batch.
const std::vector<TRunKind>& RunKinds() {
  static const std::vector<TRunKind> kinds = [] {
    std::vector<TRunKind> all = fault_sweep::ProgramRunKinds();
    const TRunKind more[] = {
        {"DecodeFlac", "xapack", {"out.xa", "in0.flac"}, {"out.xa"}, {}, "flac"},
        {"DecodeMp3", "xapack", {"out.xa", "in0.mp3"}, {"out.xa"}, {}, "mp3"},
        {"DecodeVorbis", "xapack", {"out.xa", "in0.vorbis"}, {"out.xa"}, {}, "vorbis"},
        {"DecodeOpus", "xapack", {"out.xa", "in0.opus"}, {"out.xa"}, {}, "opus"},
        {"DecodeSpeex", "xapack", {"out.xa", "in0.speex"}, {"out.xa"}, {}, "speex"},
        {"DecodeModule", "xapack", {"out.xa", "in0.mod"}, {"out.xa"}, {}, "mod"},
        {"DecodeImaAdpcmWav", "xapack", {"out.xa", "in0.wavima"}, {"out.xa"}, {}, "wavima"},
        // Two files in turn (one job, so that the lines come in one order), their blocks shared
        // out among the batch's compressor threads.
        {"BatchOfTwo",
         "xapack",
         {"/list:list.txt", "/compress", "/jobs:1"},
         {"one.xa", "two.xa"},
         {},
         nullptr,
         "one.xa in0.wav\n\"two.xa\" in1.wav\n"},
    };
    all.insert(all.end(), std::begin(more), std::end(more));
    return all;
  }();
  return kinds;
}

TRunResult RunProgram(const TRunKind& kind, const TempDir& dir,
                      const std::vector<std::string>& environment) {
  TRunOptions options;
  options.WorkingDirectory = dir.Path();
  options.TimeoutSeconds = 120;
  options.Environment = environment;
  return test_support::Run(test_support::BinDir() / kind.Program, kind.Args, options);
}

std::vector<std::string> LinePrefixes(const std::string& program) {
  return {program + ": "};
}

const fault_sweep::TSystem kLinux = {RunProgram, false, LinePrefixes, "call unlinkat"};

// In the coverage build (scripts/coverage.sh) the profile runtime's own calls, as it writes its
// counters at the end, pass through the seams too; what it says of a failed write is not the
// tool's.
std::string WithoutProfileLines(const std::string& text) {
  if (std::getenv("LLVM_PROFILE_FILE") == nullptr) return text;
  std::string kept;
  for (const std::string& line : fault_sweep::SplitLines(text, false)) {
    if (!line.starts_with("LLVM Profile ")) kept += line + "\n";
  }
  return kept;
}

struct TSweepCase {
  const TRunKind* Kind;
  TFault Fault;
};

void PrintTo(const TSweepCase& sweep, std::ostream* out) {
  *out << sweep.Kind->Name << ", " << FaultName(sweep.Fault);
}

std::string CaseName(const testing::TestParamInfo<TSweepCase>& info) {
  return std::string(info.param.Kind->Name) + (info.param.Fault == TFault::Call ? "_SystemCalls"
                                               : info.param.Fault == TFault::Interrupt
                                                   ? "_InterruptedCalls"
                                                   : "_Allocations");
}

class FaultSweep : public testing::TestWithParam<TSweepCase> {};

TEST_P(FaultSweep, EveryFailurePointEndsWholeOrWithOneError) {
  const TRunKind& kind = *GetParam().Kind;
  const TFault fault = GetParam().Fault;
  const fault_sweep::TFixture fixture(kind);
  const fault_sweep::TReference reference = fault_sweep::UndisturbedRun(kind, fixture, kLinux);
  ASSERT_FALSE(HasFailure());

  fault_sweep::Sweep(kind, FaultName(fault), [&](int n) {
    TempDir dir;
    fixture.Prepare(dir);
    const fs::path log = dir.Path().parent_path() / (dir.Path().filename().string() + ".log");
    TRunResult run = RunProgram(kind, dir,
                                {std::string(fault == TFault::Allocation ? "XAPACK_FAIL_ALLOCATION="
                                                                         : "XAPACK_FAIL_CALL=") +
                                     std::to_string(n),
                                 std::string("XAPACK_FAIL_ERRNO=") +
                                     std::to_string(fault == TFault::Interrupt ? EINTR : EIO),
                                 "XAPACK_FAULT_LOG=" + log.string()});
    const std::string failed = fault_sweep::TakeFailedCall(log);
    SCOPED_TRACE("failure point " + std::to_string(n) + ": " + (failed.empty() ? "none" : failed));
    run.Stderr = WithoutProfileLines(run.Stderr);
    fault_sweep::CheckRun(kind, reference, kLinux, dir, run, failed);
    EXPECT_EQ(run.Stderr.find("Sanitizer"), std::string::npos) << run.Stderr;
    EXPECT_EQ(run.Stderr.find("runtime error"), std::string::npos) << run.Stderr;
    return failed;
  });
}

std::vector<TSweepCase> AllCases() {
  std::vector<TSweepCase> cases;
  for (const TRunKind& kind : RunKinds()) {
    cases.push_back({&kind, TFault::Call});
    cases.push_back({&kind, TFault::Interrupt});
    cases.push_back({&kind, TFault::Allocation});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryRunKind, FaultSweep, testing::ValuesIn(AllCases()), CaseName);

// When the program's own path cannot be read, libraries of its names on LD_LIBRARY_PATH are not
// taken in its libraries' place: the program sits alone in its folder, and the run whose readlink
// of /proc/self/exe fails ends with the library's error line and the reason.
TEST(LibrarySearch, AnUnknownProgramPathLoadsNoLibraryFromTheLibraryPath) {
  TempDir dir;
  fs::create_directory(dir / "program");
  fs::create_directory(dir / "lib");
  fs::copy_file(test_support::BinDir() / "xapack", dir / "program" / "xapack");
  for (const char* library : {"libaudiere.so", "libIMAMgr.so"}) {
    fs::copy_file(test_support::BinDir() / library, dir / "lib" / library);
  }
  const fs::path log = dir / "fault.log";
  bool reached = false;
  // The path is read among the program's first calls.
  for (int n = 1; n <= 20 && !reached; ++n) {
    TRunOptions options;
    options.WorkingDirectory = dir.Path();
    options.Environment = {
        "LD_LIBRARY_PATH=" + (dir / "lib").string(), "XAPACK_FAIL_CALL=" + std::to_string(n),
        "XAPACK_FAIL_ERRNO=" + std::to_string(EACCES), "XAPACK_FAULT_LOG=" + log.string()};
    const TRunResult run = test_support::Run(dir / "program" / "xapack", {}, options);
    if (fault_sweep::TakeFailedCall(log) != "call readlink") continue;
    reached = true;
    EXPECT_EQ(run.Stdout, "Error: Cannot load required library \"libaudiere.so\".\n");
    EXPECT_EQ(WithoutProfileLines(run.Stderr),
              "xapack: libaudiere.so: the program's own folder is unknown, and it is loaded from "
              "nowhere else\n");
    EXPECT_EQ(run.ExitStatus, 1);
  }
  EXPECT_TRUE(reached) << "no run failed readlink";
}

}  // namespace
