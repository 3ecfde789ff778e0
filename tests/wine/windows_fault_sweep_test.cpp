// Every failure point of the Windows program, under Wine: the copies of xapack.exe, xaunpack.exe
// and their DLLs with fault seams (cmake/fault_seams_windows.cmake) are run again and again with
// their 1st, 2nd, 3rd, ... Win32 call (of the platform layer and of the decoding library's file
// layer) or allocation (of the program and both DLLs) made to fail, until a run no longer
// reaches its Nth. Every run ends either exactly as the undisturbed run, or with exit status 1
// after one "Error: " line (or one run-time error line on standard error), the files it was to
// replace as they were, and no temporary file left.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "run_support.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using test_support::ReadFileBytes;
using test_support::TempDir;
using test_support::TRunOptions;
using test_support::TRunResult;

const fs::path kFaultBin = fs::path(XAPACK_WINDOWS_BUILD) / "faults" / "bin";

// Starts as an XA file does: xapack replaces only what looks like one.
const std::string kOldFile = "XA30: an earlier run's file that must survive";

// A Win32 call that fails with an I/O error of the disk, or an allocation that fails. Windows
// has no interrupted calls to try again.
enum class TFault { Call, Allocation };

struct TRunKind {
  const char* Name;
  const char* Program;  // "xapack" or "xaunpack"
  std::vector<std::string> Args;
  // The files the run writes, each present beforehand with kOldFile.
  std::vector<std::string> Outputs;
  // An XA file the run reads, written by an undisturbed (Linux) xapack run of these arguments.
  std::vector<std::string> MakeInput;
};

const TRunKind kRunKinds[] = {
    {"RawOneTrack", "xapack", {"out.xa", "in0.wav"}, {"out.xa"}, {}},
    {"RawTwoTracks", "xapack", {"out.xa", "in0.wav", "in1.wav"}, {"out.xa"}, {}},
    {"CompressedOneTrack", "xapack", {"/compress", "out.xa", "in0.wav"}, {"out.xa"}, {}},
    {"CompressedTwoTracks",
     "xapack",
     {"/compress", "out.xa", "in0.wav", "in1.wav"},
     {"out.xa"},
     {}},
    {"UnpackCheckOnly", "xaunpack", {"in.xa"}, {}, {"/compress", "in.xa", "in0.wav", "in1.wav"}},
    {"UnpackToWav",
     "xaunpack",
     {"in.xa", "out0.wav", "out1.wav"},
     {"out0.wav", "out1.wav"},
     {"/compress", "in.xa", "in0.wav", "in1.wav"}},
    {"UnpackAdpcm",
     "xaunpack",
     {"in.xa", "out0.wav", "/adpcm"},
     {"out0.wav"},
     {"/compress", "in.xa", "in0.wav", "in1.wav"}},
};

// The lines of a Windows program's output, without their CR LF.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// The file's identity on the Linux side: a file replaced by a new one has another.
ino_t FileIdentity(const fs::path& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

bool IsTemporaryName(const std::string& name) {
  return name.starts_with(".") && name.find(".xapack-") != std::string::npos;
}

// A Linux path as the Windows program names it: on Wine's drive Z:, the root.
std::string WindowsPath(const fs::path& path) {
  std::string windows = "Z:" + path.string();
  for (char& c : windows) c = c == '/' ? '\\' : c;
  return windows;
}

// The inputs every run of a kind starts from, made once.
class TFixture {
 public:
  explicit TFixture(const TRunKind& kind) : kind_(kind) {
    reliability::WriteGoodInput(inputs_ / "in0.wav");
    reliability::WriteWavInput(inputs_ / "in1.wav", 0x0002 /* SF_FORMAT_PCM_16 */, 2,
                               reliability::kGoodRate, reliability::kGoodFrames - 500);
    if (!kind.MakeInput.empty()) {
      TRunOptions options;
      options.WorkingDirectory = inputs_.Path();
      const TRunResult made =
          test_support::Run(test_support::BinDir() / "xapack", kind.MakeInput, options);
      if (made.ExitStatus != 0) throw std::runtime_error("cannot make the XA input");
    }
  }

  // A fresh folder with the inputs and the old outputs.
  void Prepare(const TempDir& dir) const {
    for (const auto& entry : fs::directory_iterator(inputs_.Path())) {
      fs::copy_file(entry.path(), dir / entry.path().filename().string());
    }
    for (const std::string& output : kind_.Outputs)
      test_support::WriteFileText(dir / output, kOldFile);
  }

  TRunResult Run(const TempDir& dir, const std::vector<std::string>& environment) const {
    std::vector<std::string> command = {"WINEDEBUG=-all", "LC_ALL=C.UTF-8"};
    command.insert(command.end(), environment.begin(), environment.end());
    command.push_back("wine");
    command.push_back((kFaultBin / (std::string(kind_.Program) + ".exe")).string());
    command.insert(command.end(), kind_.Args.begin(), kind_.Args.end());
    TRunOptions options;
    options.WorkingDirectory = dir.Path();
    options.TimeoutSeconds = 120;
    return test_support::Run("/usr/bin/env", command, options);
  }

 private:
  const TRunKind& kind_;
  TempDir inputs_;
};

// What an undisturbed run of a kind gives.
struct TReference {
  TRunResult Run;
  std::map<std::string, std::vector<std::uint8_t>> Outputs;
  std::vector<std::string> Names;  // of the files in its folder afterwards
};

TReference UndisturbedRun(const TRunKind& kind, const TFixture& fixture) {
  TempDir dir;
  fixture.Prepare(dir);
  TReference reference;
  reference.Run = fixture.Run(dir, {});
  EXPECT_EQ(reference.Run.ExitStatus, 0) << reference.Run.Stdout << reference.Run.Stderr;
  for (const std::string& output : kind.Outputs) {
    reference.Outputs[output] = ReadFileBytes(dir / output);
  }
  reference.Names = test_support::NamesIn(dir.Path());
  return reference;
}

// A run of kind in a fresh folder whose Nth call or allocation (as the fault says) fails,
// checked against the undisturbed run. Returns what failed (none when the run did not reach its
// Nth).
std::string RunAndCheck(const TRunKind& kind, const TFixture& fixture, const TReference& reference,
                        TFault fault, int n) {
  TempDir dir;
  fixture.Prepare(dir);
  std::map<std::string, ino_t> old_files;
  for (const std::string& output : kind.Outputs) old_files[output] = FileIdentity(dir / output);
  const fs::path log = dir.Path().parent_path() / (dir.Path().filename().string() + ".log");
  const TRunResult run = fixture.Run(
      dir,
      {std::string(fault == TFault::Allocation ? "XAPACK_FAIL_ALLOCATION=" : "XAPACK_FAIL_CALL=") +
           std::to_string(n),
       "XAPACK_FAULT_LOG=" + WindowsPath(log)});
  std::string failed;
  if (fs::exists(log)) {
    std::ifstream in(log);
    std::getline(in, failed);
    fs::remove(log);
  }
  const bool whole = run.ExitStatus == 0;
  if (failed.empty()) {
    // The run did not reach its Nth: it must have been the undisturbed run.
    EXPECT_EQ(run.ExitStatus, 0) << "n=" << n;
    EXPECT_EQ(run.Stdout, reference.Run.Stdout) << "n=" << n;
    return {};
  }
  SCOPED_TRACE("failure point " + std::to_string(n) + ": " + failed);
  const std::string detail = "stdout:\n" + run.Stdout + "stderr:\n" + run.Stderr;

  EXPECT_EQ(run.Signal, 0) << detail;
  const std::string program = kind.Program;
  const std::vector<std::string> out_lines = SplitLines(run.Stdout);
  const std::vector<std::string> err_lines = SplitLines(run.Stderr);
  int error_lines = 0;
  for (const std::string& line : out_lines) error_lines += line.starts_with("Error: ") ? 1 : 0;
  if (whole) {
    // The failure was one the run could do without: it did its whole job.
    EXPECT_EQ(run.Stdout, reference.Run.Stdout) << detail;
    EXPECT_EQ(run.Stderr, reference.Run.Stderr) << detail;
  } else {
    // A crash under Wine ends with the exception's code, std::terminate with 3.
    EXPECT_EQ(run.ExitStatus, 1) << detail;
    EXPECT_LE(error_lines, 1) << detail;
    if (error_lines == 1) {
      EXPECT_TRUE(out_lines.back().starts_with("Error: ")) << detail;
      // Beside it, at most the system's reason.
      EXPECT_LE(err_lines.size(), 1u) << detail;
    } else {
      EXPECT_EQ(err_lines.size(), 1u) << detail;
    }
    for (const std::string& line : err_lines) {
      EXPECT_TRUE(line.starts_with(program + ": ") || line.starts_with(program + ".exe: "))
          << detail;
      // The sweep fails calls with an I/O error and never denies access: a reason that says so
      // is not the one that stopped the run.
      EXPECT_EQ(line.find("Access denied"), std::string::npos) << detail;
    }
  }
  // Each output is the old file or the whole new one; an XA file is the old one unless the run
  // succeeded.
  for (const std::string& output : kind.Outputs) {
    const std::vector<std::uint8_t> bytes = ReadFileBytes(dir / output);
    const std::string text(bytes.begin(), bytes.end());
    const std::vector<std::uint8_t>& new_bytes = reference.Outputs.at(output);
    if (whole) {
      EXPECT_EQ(bytes, new_bytes) << output;
      // Never written in place, where a failure would have left it half old, half new.
      EXPECT_NE(FileIdentity(dir / output), old_files[output]) << output << " written in place";
    } else if (program == "xapack") {
      EXPECT_EQ(text, kOldFile) << output;
    } else {
      EXPECT_TRUE(text == kOldFile || bytes == new_bytes) << output;
    }
  }
  // Nothing beside them, unless the removal of the temporary file was what failed.
  std::vector<std::string> names = test_support::NamesIn(dir.Path());
  if (failed == "call DeleteFileW") std::erase_if(names, IsTemporaryName);
  EXPECT_EQ(names, reference.Names) << detail;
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
  const TFixture fixture(kind);
  const TReference reference = UndisturbedRun(kind, fixture);
  ASSERT_FALSE(HasFailure());

  std::map<std::string, int> failed_calls;  // what failed, how often
  int tried = 0;
  // The bound only stops a sweep that would never end; a run reaches far fewer points.
  for (int n = 1; n <= 100000; ++n) {
    const std::string failed = RunAndCheck(kind, fixture, reference, fault, n);
    if (failed.empty()) break;
    ++tried;
    ++failed_calls[failed];
    if (HasFailure()) break;  // one report per sweep is enough to go on
  }
  std::cout << "[ sweep    ] " << kind.Name << ": " << tried
            << (fault == TFault::Call ? " Win32 calls" : " allocations") << " failed in turn (";
  bool first = true;
  for (const auto& [what, count] : failed_calls) {
    std::cout << (first ? "" : ", ") << what.substr(what.find(' ') + 1) << " " << count;
    first = false;
  }
  std::cout << ")\n";
  RecordProperty("FailurePoints", tried);
  EXPECT_GT(tried, 0);
}

std::vector<TSweepCase> AllCases() {
  std::vector<TSweepCase> cases;
  for (const TRunKind& kind : kRunKinds) {
    cases.push_back({&kind, TFault::Call});
    cases.push_back({&kind, TFault::Allocation});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryRunKind, WindowsFaultSweep, testing::ValuesIn(AllCases()), CaseName);

}  // namespace
