#include "fault_sweep_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "damaged_inputs.h"
#include "run_support.h"

namespace fault_sweep {

namespace fs = std::filesystem;
using test_support::TempDir;
using test_support::TRunOptions;
using test_support::TRunResult;

const std::string kOldFile = "XA30: an earlier run's file that must survive";

const std::vector<TRunKind>& ProgramRunKinds() {
  static const std::vector<TRunKind> kinds = {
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
  return kinds;
}

TFixture::TFixture(const TRunKind& kind) : kind_(kind) {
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
  if (kind.BatchList != nullptr) test_support::WriteFileText(inputs_ / "list.txt", kind.BatchList);
  if (!kind.MakeInput.empty()) {
    TRunOptions options;
    options.WorkingDirectory = inputs_.Path();
    const TRunResult made =
        test_support::Run(test_support::BinDir() / "xapack", kind.MakeInput, options);
    if (made.ExitStatus != 0) throw std::runtime_error("cannot make the XA input");
  }
}

void TFixture::Prepare(const TempDir& dir) const {
  for (const auto& entry : fs::directory_iterator(inputs_.Path())) {
    fs::copy_file(entry.path(), dir / entry.path().filename().string());
  }
  for (const std::string& output : kind_.Outputs)
    test_support::WriteFileText(dir / output, kOldFile);
}

TReference UndisturbedRun(const TRunKind& kind, const TFixture& fixture, const TSystem& system) {
  TempDir dir;
  fixture.Prepare(dir);
  TReference reference;
  reference.Run = system.Run(kind, dir, {});
  EXPECT_EQ(reference.Run.ExitStatus, 0) << reference.Run.Stdout << reference.Run.Stderr;
  for (const std::string& output : kind.Outputs) {
    reference.Outputs[output] = test_support::ReadFileBytes(dir / output);
  }
  reference.Names = test_support::NamesIn(dir.Path());
  return reference;
}

std::vector<std::string> SplitLines(const std::string& text, bool crlf) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (crlf && !line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

std::string TakeFailedCall(const fs::path& path) {
  std::string failed;
  if (fs::exists(path)) {
    std::ifstream in(path);
    std::getline(in, failed);
    in.close();
    fs::remove(path);
  }
  return failed;
}

namespace {

bool IsTemporaryName(const std::string& name) {
  return name.starts_with(".") && name.find(".xapack-") != std::string::npos;
}

}  // namespace

void CheckRun(const TRunKind& kind, const TReference& reference, const TSystem& system,
              const TempDir& dir, const TRunResult& run, const std::string& failed) {
  if (failed.empty()) {
    // The run did not reach its Nth: it must have been the undisturbed run.
    EXPECT_EQ(run.ExitStatus, 0);
    EXPECT_EQ(run.Stdout, reference.Run.Stdout);
    return;
  }
  const std::string detail = "stdout:\n" + run.Stdout + "stderr:\n" + run.Stderr;
  EXPECT_EQ(run.Signal, 0) << detail;
  const std::string program = kind.Program;
  const std::vector<std::string> out_lines = SplitLines(run.Stdout, system.CrLf);
  const std::vector<std::string> err_lines = SplitLines(run.Stderr, system.CrLf);
  int error_lines = 0;
  for (const std::string& line : out_lines) error_lines += line.starts_with("Error: ") ? 1 : 0;
  const bool whole = run.ExitStatus == 0;
  if (whole) {
    // The failure was one the run could do without: it did its whole job.
    EXPECT_EQ(run.Stdout, reference.Run.Stdout) << detail;
    EXPECT_EQ(run.Stderr, reference.Run.Stderr) << detail;
  } else {
    // A crash under Wine ends with the exception's code, std::terminate with 3.
    EXPECT_EQ(run.ExitStatus, 1) << detail;
    EXPECT_LE(error_lines, 1) << detail;
    if (error_lines == 1 && kind.BatchList != nullptr &&
        out_lines.back() == "Converted 1 of 2 files; 1 failed.") {
      // The other file went on: the summary counts the one that failed, which is named last.
      EXPECT_FALSE(err_lines.empty()) << detail;
      EXPECT_LE(err_lines.size(), 2u) << detail;
      EXPECT_TRUE(!err_lines.empty() && err_lines.back().ends_with(".xa\": not converted"))
          << detail;
    } else if (error_lines == 1) {
      EXPECT_TRUE(out_lines.back().starts_with("Error: ")) << detail;
      // Beside it, at most the system's reason.
      EXPECT_LE(err_lines.size(), 1u) << detail;
    } else {
      EXPECT_EQ(err_lines.size(), 1u) << detail;
    }
    const std::vector<std::string> prefixes = system.LinePrefixes(program);
    for (const std::string& line : err_lines) {
      bool named = false;
      for (const std::string& prefix : prefixes) named = named || line.starts_with(prefix);
      EXPECT_TRUE(named) << detail;
      // The inputs are whole and of formats the library decodes: a reason that blames them is
      // not the one that stopped the run.
      EXPECT_EQ(line.find("the decoding library cannot decode"), std::string::npos) << detail;
      EXPECT_EQ(line.find("not a format that the decoding library opens"), std::string::npos)
          << detail;
    }
  }
  // Each output is the old file or the whole new one; an XA file is the old one unless the run
  // succeeded (or, in a batch, the file that failed was another).
  for (const std::string& output : kind.Outputs) {
    const std::vector<std::uint8_t> bytes = test_support::ReadFileBytes(dir / output);
    const std::string text(bytes.begin(), bytes.end());
    const std::vector<std::uint8_t>& new_bytes = reference.Outputs.at(output);
    if (whole) {
      EXPECT_EQ(bytes, new_bytes) << output;
    } else if (program == "xapack" && kind.BatchList == nullptr) {
      EXPECT_EQ(text, kOldFile) << output;
    } else {
      EXPECT_TRUE(text == kOldFile || bytes == new_bytes) << output;
    }
  }
  // Nothing beside them, unless the removal of the temporary file was what failed.
  std::vector<std::string> names = test_support::NamesIn(dir.Path());
  if (failed == system.RemovalCall) std::erase_if(names, IsTemporaryName);
  EXPECT_EQ(names, reference.Names) << detail;
}

void Sweep(const TRunKind& kind, const char* points,
           const std::function<std::string(int n)>& run_and_check) {
  std::map<std::string, int> failed_calls;  // what failed, how often
  int tried = 0;
  // The bound only stops a sweep that would never end; a run reaches far fewer points.
  for (int n = 1; n <= 100000; ++n) {
    const std::string failed = run_and_check(n);
    if (failed.empty()) break;
    ++tried;
    ++failed_calls[failed];
    if (testing::Test::HasFailure()) break;  // one report per sweep is enough to go on
  }
  std::cout << "[ sweep    ] " << kind.Name << ": " << tried << " " << points
            << " failed in turn (";
  bool first = true;
  for (const auto& [what, count] : failed_calls) {
    std::cout << (first ? "" : ", ") << what.substr(what.find(' ') + 1) << " " << count;
    first = false;
  }
  std::cout << ")\n";
  testing::Test::RecordProperty("FailurePoints", tried);
  EXPECT_GT(tried, 0);
}

}  // namespace fault_sweep
