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
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "damaged_inputs.h"
#include "run_support.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using test_support::ReadFileBytes;
using test_support::TempDir;
using test_support::TRunOptions;
using test_support::TRunResult;

// Starts as an XA file does: xapack replaces only what looks like one.
const std::string kOldFile = "XA30: an earlier run's file that must survive";

// A system call that fails with an I/O error, one interrupted by a signal (EINTR: a call that
// reads or writes is tried again), or an allocation that fails.
enum class TFault { Call, Interrupt, Allocation };

const char* FaultName(TFault fault) {
  return fault == TFault::Call        ? "system calls"
         : fault == TFault::Interrupt ? "interrupted calls"
                                      : "allocations";
}

struct TRunKind {
  const char* Name;
  const char* Program;  // "xapack" or "xaunpack"
  std::vector<std::string> Args;
  // The files the run writes, each present beforehand with kOldFile.
  std::vector<std::string> Outputs;
  // An XA file the run reads, written by an undisturbed xapack run of these arguments.
  std::vector<std::string> MakeInput;
  // The format of in0.<format>, written by its real encoder (damaged_inputs.h), for the runs
  // that reach each decoder of the decoding library.
  const char* InputFormat = nullptr;
  // A batch, the text of the list.txt it converts: a file that fails is counted in the summary,
  // which ends the lines, and the other is written whole.
  const char* BatchList = nullptr;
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
    // Every decoder family behind the decoding library, in a raw conversion.
    {"DecodeFlac", "xapack", {"out.xa", "in0.flac"}, {"out.xa"}, {}, "flac"},
    {"DecodeMp3", "xapack", {"out.xa", "in0.mp3"}, {"out.xa"}, {}, "mp3"},
    {"DecodeVorbis", "xapack", {"out.xa", "in0.vorbis"}, {"out.xa"}, {}, "vorbis"},
    {"DecodeOpus", "xapack", {"out.xa", "in0.opus"}, {"out.xa"}, {}, "opus"},
    {"DecodeSpeex", "xapack", {"out.xa", "in0.speex"}, {"out.xa"}, {}, "speex"},
    {"DecodeModule", "xapack", {"out.xa", "in0.mod"}, {"out.xa"}, {}, "mod"},
    {"DecodeImaAdpcmWav", "xapack", {"out.xa", "in0.wavima"}, {"out.xa"}, {}, "wavima"},
    // Two files in turn (one job, so that the lines come in one order), their blocks shared out
    // among the batch's compressor threads.
    {"BatchOfTwo",
     "xapack",
     {"/list:list.txt", "/compress", "/jobs:1"},
     {"one.xa", "two.xa"},
     {},
     nullptr,
     "one.xa in0.wav\n\"two.xa\" in1.wav\n"},
};

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// In the coverage build (scripts/coverage.sh) the profile runtime's own calls, as it writes its
// counters at the end, pass through the seams too; what it says of a failed write is not the
// tool's.
std::string WithoutProfileLines(const std::string& text) {
  if (std::getenv("LLVM_PROFILE_FILE") == nullptr) return text;
  std::string kept;
  for (const std::string& line : SplitLines(text)) {
    if (!line.starts_with("LLVM Profile ")) kept += line + "\n";
  }
  return kept;
}

bool IsTemporaryName(const std::string& name) {
  return name.starts_with(".") && name.find(".xapack-") != std::string::npos;
}

// The inputs every run of a kind starts from, made once.
class TFixture {
 public:
  explicit TFixture(const TRunKind& kind) : kind_(kind) {
    reliability::WriteGoodInput(inputs_ / "in0.wav");
    reliability::WriteWavInput(inputs_ / "in1.wav", 0x0002 /* SF_FORMAT_PCM_16 */, 2,
                               reliability::kGoodRate, reliability::kGoodFrames - 500);
    if (kind.InputFormat != nullptr) {
      const reliability::TBaseInput base =
          reliability::MakeBaseInput(kind.InputFormat, scratch_.Path());
      if (base.Bytes.empty()) throw std::runtime_error("cannot encode the input");
      test_support::WriteFileBytes(inputs_ / (std::string("in0.") + kind.InputFormat),
                                   base.Bytes.data(), base.Bytes.size());
    }
    if (kind.BatchList != nullptr)
      test_support::WriteFileText(inputs_ / "list.txt", kind.BatchList);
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

  TRunResult Run(const TempDir& dir, std::vector<std::string> environment) const {
    TRunOptions options;
    options.WorkingDirectory = dir.Path();
    options.TimeoutSeconds = 120;
    options.Environment = std::move(environment);
    return test_support::Run(test_support::BinDir() / kind_.Program, kind_.Args, options);
  }

 private:
  const TRunKind& kind_;
  TempDir inputs_;
  TempDir scratch_;
};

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
  const TFixture fixture(kind);

  // The undisturbed run.
  TempDir reference_dir;
  fixture.Prepare(reference_dir);
  const TRunResult reference = fixture.Run(reference_dir, {});
  ASSERT_EQ(reference.ExitStatus, 0) << reference.Stdout << reference.Stderr;
  std::map<std::string, std::vector<std::uint8_t>> reference_outputs;
  for (const std::string& output : kind.Outputs) {
    reference_outputs[output] = ReadFileBytes(reference_dir / output);
  }
  const std::vector<std::string> reference_names = test_support::NamesIn(reference_dir.Path());

  const std::string program = kind.Program;
  std::map<std::string, int> failed_calls;  // what failed, how often
  int tried = 0;
  // The bound only stops a sweep that would never end; a run reaches far fewer points.
  for (int n = 1; n <= 100000; ++n) {
    TempDir dir;
    fixture.Prepare(dir);
    const fs::path log = dir.Path().parent_path() / (dir.Path().filename().string() + ".log");
    TRunResult run =
        fixture.Run(dir, {std::string(fault == TFault::Allocation ? "XAPACK_FAIL_ALLOCATION="
                                                                  : "XAPACK_FAIL_CALL=") +
                              std::to_string(n),
                          std::string("XAPACK_FAIL_ERRNO=") +
                              std::to_string(fault == TFault::Interrupt ? EINTR : EIO),
                          "XAPACK_FAULT_LOG=" + log.string()});
    std::string failed;
    if (fs::exists(log)) {
      std::ifstream in(log);
      std::getline(in, failed);
      fs::remove(log);
    }
    if (failed.empty()) {
      // The run did not reach its Nth: it must have been the undisturbed run.
      EXPECT_EQ(run.ExitStatus, 0) << "n=" << n;
      EXPECT_EQ(run.Stdout, reference.Stdout) << "n=" << n;
      break;
    }
    ++tried;
    ++failed_calls[failed];
    SCOPED_TRACE("failure point " + std::to_string(n) + ": " + failed);
    run.Stderr = WithoutProfileLines(run.Stderr);
    const std::string detail = "stdout:\n" + run.Stdout + "stderr:\n" + run.Stderr;

    EXPECT_EQ(run.Signal, 0) << detail;
    EXPECT_EQ(run.Stderr.find("Sanitizer"), std::string::npos) << detail;
    EXPECT_EQ(run.Stderr.find("runtime error"), std::string::npos) << detail;
    const std::vector<std::string> out_lines = SplitLines(run.Stdout);
    const std::vector<std::string> err_lines = SplitLines(run.Stderr);
    int error_lines = 0;
    for (const std::string& line : out_lines) error_lines += line.starts_with("Error: ") ? 1 : 0;
    bool outputs_whole = true;
    if (run.ExitStatus == 0) {
      // The failure was one the run could do without: it did its whole job.
      EXPECT_EQ(run.Stdout, reference.Stdout) << detail;
      EXPECT_EQ(run.Stderr, reference.Stderr) << detail;
    } else {
      EXPECT_EQ(run.ExitStatus, 1) << detail;
      EXPECT_LE(error_lines, 1) << detail;
      if (error_lines == 1 && kind.BatchList != nullptr &&
          out_lines.back() == "Converted 1 of 2 files; 1 failed.") {
        // The other file went on: the summary counts the one that failed, which is named last.
        ASSERT_FALSE(err_lines.empty()) << detail;
        EXPECT_LE(err_lines.size(), 2u) << detail;
        EXPECT_TRUE(err_lines.back().ends_with(".xa\": not converted")) << detail;
      } else if (error_lines == 1) {
        EXPECT_TRUE(out_lines.back().starts_with("Error: ")) << detail;
        // Beside it, at most the system's reason.
        EXPECT_LE(err_lines.size(), 1u) << detail;
      } else {
        ASSERT_EQ(err_lines.size(), 1u) << detail;
      }
      for (const std::string& line : err_lines) {
        EXPECT_TRUE(line.starts_with(program + ": ")) << detail;
      }
      outputs_whole = false;
    }
    // Each output is the old file or the whole new one; an XA file is the old one unless the
    // run succeeded.
    for (const std::string& output : kind.Outputs) {
      const std::vector<std::uint8_t> bytes = ReadFileBytes(dir / output);
      const std::string text(bytes.begin(), bytes.end());
      if (outputs_whole) {
        EXPECT_EQ(bytes, reference_outputs[output]) << output;
      } else if (kind.BatchList != nullptr) {
        EXPECT_TRUE(text == kOldFile || bytes == reference_outputs[output]) << output;
      } else if (program == "xapack") {
        EXPECT_EQ(text, kOldFile) << output;
      } else {
        EXPECT_TRUE(text == kOldFile || bytes == reference_outputs[output]) << output;
      }
    }
    // Nothing beside them, unless the removal of the temporary file was what failed.
    std::vector<std::string> names = test_support::NamesIn(dir.Path());
    if (failed == "call unlinkat") std::erase_if(names, IsTemporaryName);
    EXPECT_EQ(names, reference_names) << detail;
    if (HasFailure()) break;  // one report per sweep is enough to go on
  }
  std::cout << "[ sweep    ] " << kind.Name << ": " << tried << " " << FaultName(fault)
            << " failed in turn (";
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
    cases.push_back({&kind, TFault::Interrupt});
    cases.push_back({&kind, TFault::Allocation});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryRunKind, FaultSweep, testing::ValuesIn(AllCases()), CaseName);

}  // namespace
