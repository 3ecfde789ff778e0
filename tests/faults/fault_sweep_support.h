// What the failure-point sweeps of both systems share (fault_sweep_test.cpp runs the Linux
// programs, tests/wine/windows_fault_sweep_test.cpp the Windows ones under Wine): the run kinds,
// their inputs, the undisturbed run each is held to, the checks of a run whose Nth call or
// allocation failed, and the sweep over N = 1, 2, 3, ... with its summary line.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "test_support.h"

namespace fault_sweep {

// Starts as an XA file does: xapack replaces only what looks like one.
extern const std::string kOldFile;

struct TRunKind {
  const char* Name;
  const char* Program;  // "xapack" or "xaunpack"
  std::vector<std::string> Args;
  // The files the run writes, each present beforehand with kOldFile.
  std::vector<std::string> Outputs;
  // An XA file the run reads, written by an undisturbed (Linux) xapack run of these arguments.
  std::vector<std::string> MakeInput;
  // The format of in0.<format>, written by its real encoder (damaged_inputs.h), for the runs
  // that reach each decoder of the decoding library.
  const char* InputFormat = nullptr;
  // A batch, the text of the list.txt it converts: a file that fails is counted in the summary,
  // which ends the lines, and the other is written whole.
  const char* BatchList = nullptr;
};

// The run kinds both systems sweep: xapack raw and compressed, one and two tracks, over an old
// XA file, and xaunpack checking only, to WAV and to IMA ADPCM WAV.
const std::vector<TRunKind>& ProgramRunKinds();

// The inputs every run of a kind starts from, made once.
class TFixture {
 public:
  explicit TFixture(const TRunKind& kind);
  // A fresh folder with the inputs and the old outputs.
  void Prepare(const test_support::TempDir& dir) const;

 private:
  const TRunKind& kind_;
  test_support::TempDir inputs_;
  test_support::TempDir scratch_;
};

// How one system's programs are run and what their lines look like.
struct TSystem {
  // Runs the kind's program in dir with these "NAME=value" entries added to its environment.
  std::function<test_support::TRunResult(const TRunKind& kind, const test_support::TempDir& dir,
                                         const std::vector<std::string>& environment)>
      Run;
  bool CrLf;  // the programs end their lines with CR LF
  // The names by which a program starts its lines on standard error ("xapack: ").
  std::vector<std::string> (*LinePrefixes)(const std::string& program);
  // The log's line of the call that removes a temporary file, whose failure may leave one.
  const char* RemovalCall;
};

// What an undisturbed run of a kind gives.
struct TReference {
  test_support::TRunResult Run;
  std::map<std::string, std::vector<std::uint8_t>> Outputs;
  std::vector<std::string> Names;  // of the files in its folder afterwards
};

TReference UndisturbedRun(const TRunKind& kind, const TFixture& fixture, const TSystem& system);

// The run's lines, without their line ends.
std::vector<std::string> SplitLines(const std::string& text, bool crlf);

// The first line of the fault log at path, which is removed; empty where the run failed
// nothing.
std::string TakeFailedCall(const std::filesystem::path& path);

// Checks a run in dir whose call or allocation `failed` (as the log names it) failed: it ended
// exactly as the undisturbed run, or with exit status 1 after one "Error: " line (or one
// run-time error line on standard error); each output is the old file or the whole new one (an
// XA file the old one unless the run succeeded); nothing is left beside them. A run that failed
// nothing (failed empty) must be the undisturbed run.
void CheckRun(const TRunKind& kind, const TReference& reference, const TSystem& system,
              const test_support::TempDir& dir, const test_support::TRunResult& run,
              const std::string& failed);

// Runs run_and_check(n) for n = 1, 2, 3, ... until it returns empty (the run no longer reached
// its Nth) or a check failed, then prints how many points of which kinds were tried ("system
// calls", "allocations") and records the count. run_and_check returns what failed.
void Sweep(const TRunKind& kind, const char* points,
           const std::function<std::string(int n)>& run_and_check);

}  // namespace fault_sweep
