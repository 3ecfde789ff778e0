// Every failure point of the Windows program, under Wine: the copies of xapack.exe, xaunpack.exe
// and their DLLs with fault seams (cmake/fault_seams_windows.cmake) are run again and again with
// their 1st, 2nd, 3rd, ... Win32 call (of the platform layer and of the decoding library's file
// layer) or allocation (of the program and both DLLs) made to fail, until a run no longer
// reaches its Nth. Every run ends either exactly as the undisturbed run, or with exit status 1
// after one "Error: " line (or one run-time error line on standard error), the files it was to
// replace as they were, and no temporary file left.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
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

const fs::path kFaultBin = fs::path(XAPACK_WINDOWS_BUILD) / "faults" / "bin";

// A Win32 call that fails with an I/O error of the disk, or an allocation that fails. Windows
// has no interrupted calls to try again.
enum class TFault { Call, Allocation };

// The file's identity on the Linux side: a file replaced by a new one has another.
ino_t FileIdentity(const fs::path& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

// A Linux path as the Windows program names it: on Wine's drive Z:, the root.
std::string WindowsPath(const fs::path& path) {
  std::string windows = "Z:" + path.string();
  for (char& c : windows) c = c == '/' ? '\\' : c;
  return windows;
}

TRunResult RunUnderWine(const TRunKind& kind, const TempDir& dir,
                        const std::vector<std::string>& environment) {
  std::vector<std::string> command = {"WINEDEBUG=-all", "LC_ALL=C.UTF-8"};
  command.insert(command.end(), environment.begin(), environment.end());
  command.push_back("wine");
  command.push_back((kFaultBin / (std::string(kind.Program) + ".exe")).string());
  command.insert(command.end(), kind.Args.begin(), kind.Args.end());
  TRunOptions options;
  options.WorkingDirectory = dir.Path();
  options.TimeoutSeconds = 120;
  return test_support::Run("/usr/bin/env", command, options);
}

std::vector<std::string> LinePrefixes(const std::string& program) {
  return {program + ": ", program + ".exe: "};
}

const fault_sweep::TSystem kWindows = {RunUnderWine, true, LinePrefixes, "call DeleteFileW"};

// A run of kind in a fresh folder whose Nth call or allocation (as the fault says) fails,
// checked against the undisturbed run. Returns what failed (none when the run did not reach its
// Nth).
std::string RunAndCheck(const TRunKind& kind, const fault_sweep::TFixture& fixture,
                        const fault_sweep::TReference& reference, TFault fault, int n) {
  TempDir dir;
  fixture.Prepare(dir);
  std::map<std::string, ino_t> old_files;
  for (const std::string& output : kind.Outputs) old_files[output] = FileIdentity(dir / output);
  const fs::path log = dir.Path().parent_path() / (dir.Path().filename().string() + ".log");
  const TRunResult run = RunUnderWine(
      kind, dir,
      {std::string(fault == TFault::Allocation ? "XAPACK_FAIL_ALLOCATION=" : "XAPACK_FAIL_CALL=") +
           std::to_string(n),
       "XAPACK_FAULT_LOG=" + WindowsPath(log)});
  const std::string failed = fault_sweep::TakeFailedCall(log);
  SCOPED_TRACE("failure point " + std::to_string(n) + ": " + (failed.empty() ? "none" : failed));
  fault_sweep::CheckRun(kind, reference, kWindows, dir, run, failed);
  if (failed.empty()) return {};
  // The sweep fails calls with an I/O error and never denies access: a reason that says so is
  // not the one that stopped the run.
  EXPECT_EQ(run.Stderr.find("Access denied"), std::string::npos) << run.Stderr;
  if (run.ExitStatus == 0) {
    // Never written in place, where a failure would have left it half old, half new.
    for (const std::string& output : kind.Outputs) {
      EXPECT_NE(FileIdentity(dir / output), old_files[output]) << output << " written in place";
    }
  }
  return failed;
}

struct TSweepCase {
  const TRunKind* Kind;
  TFault Fault;
};

void PrintTo(const TSweepCase& sweep, std::ostream* out) {
  *out << sweep.Kind->Name << (sweep.Fault == TFault::Call ? ", calls" : ", allocations");
}

std::string CaseName(const testing::TestParamInfo<TSweepCase>& info) {
  return std::string(info.param.Kind->Name) +
         (info.param.Fault == TFault::Call ? "_Win32Calls" : "_Allocations");
}

class WindowsFaultSweep : public testing::TestWithParam<TSweepCase> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(kFaultBin / "xapack.exe"))
        << "the Windows build has no copies with fault seams in " << kFaultBin;
  }
};

TEST_P(WindowsFaultSweep, EveryFailurePointEndsWholeOrWithOneError) {
  const TRunKind& kind = *GetParam().Kind;
  const TFault fault = GetParam().Fault;
  const fault_sweep::TFixture fixture(kind);
  const fault_sweep::TReference reference = fault_sweep::UndisturbedRun(kind, fixture, kWindows);
  ASSERT_FALSE(HasFailure());
  fault_sweep::Sweep(kind, fault == TFault::Call ? "Win32 calls" : "allocations",
                     [&](int n) { return RunAndCheck(kind, fixture, reference, fault, n); });
}

std::vector<TSweepCase> AllCases() {
  std::vector<TSweepCase> cases;
  for (const TRunKind& kind : fault_sweep::ProgramRunKinds()) {
    cases.push_back({&kind, TFault::Call});
    cases.push_back({&kind, TFault::Allocation});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryRunKind, WindowsFaultSweep, testing::ValuesIn(AllCases()), CaseName);

// When the program's own path cannot be read, libraries of its names in the current folder are
// not taken in its libraries' place: the program sits alone in its folder, and the run whose
// GetModuleFileNameW fails ends with the library's error line and the reason.
TEST(WindowsLibrarySearch, AnUnknownProgramPathLoadsNoLibraryFromTheCurrentFolder) {
  ASSERT_TRUE(fs::exists(kFaultBin / "xapack.exe"));
  TempDir dir;
  fs::create_directory(dir / "program");
  fs::copy_file(kFaultBin / "xapack.exe", dir / "program" / "xapack.exe");
  fs::copy_file(kFaultBin / "audiere.dll", dir / "audiere.dll");
  fs::copy_file(kFaultBin / "IMAMgr.dll", dir / "IMAMgr.dll");
  const fs::path log = dir / "fault.log";
  bool reached = false;
  // The path is read among the program's first calls.
  for (int n = 1; n <= 20 && !reached; ++n) {
    TRunOptions options;
    options.WorkingDirectory = dir.Path();
    options.TimeoutSeconds = 120;
    const TRunResult run = test_support::Run(
        "/usr/bin/env",
        {"WINEDEBUG=-all", "XAPACK_FAIL_CALL=" + std::to_string(n),
         "XAPACK_FAULT_LOG=" + WindowsPath(log), "wine", (dir / "program" / "xapack.exe").string()},
        options);
    if (fault_sweep::TakeFailedCall(log) != "call GetModuleFileNameW") continue;
    reached = true;
    EXPECT_EQ(run.Stdout, "Error: Cannot load required library \"audiere.dll\".\r\n");
    EXPECT_TRUE(run.Stderr.ends_with(
        ": audiere.dll: the program's own folder is unknown, and it is loaded from nowhere "
        "else\r\n"))
        << run.Stderr;
    EXPECT_EQ(run.ExitStatus, 1);
  }
  EXPECT_TRUE(reached) << "no run failed GetModuleFileNameW";
}

}  // namespace
