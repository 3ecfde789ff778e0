// Broken files of every format the decoding library opens, each through the built tool with and
// without /compress: the run ends by itself with 0 or 1, a failure says so in its "Error: " line
// and leaves no file, a success writes every frame the decoder declared, and memory stays within
// what the declared length needs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <string>

#include "audiere_abi.h"
#include "damaged_inputs.h"
#include "test_support.h"

namespace reliability {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

// XAPACK_DAMAGE_DENSITY=n makes the set n times denser, for a one-off sweep.
int Density() {
  const char* text = std::getenv("XAPACK_DAMAGE_DENSITY");
  int value = text ? std::atoi(text) : 1;
  return value > 0 ? value : 1;
}

// Bytes of PCM the decoding library says the file holds: what the tool then allocates.
std::int64_t DeclaredPcmBytes(const fs::path& path) {
  adr::SampleSource* source = AdrOpenSampleSource(path.c_str(), adr::FF_AUTODETECT);
  if (!source) return 0;
  source->ref();
  std::int32_t channels = 0, rate = 0, format = 0;
  source->getFormat(&channels, &rate, &format);
  std::int64_t bytes =
      static_cast<std::int64_t>(source->getLength()) * channels * AdrGetSampleSize(format);
  source->unref();
  return bytes;
}

std::string LastLine(const std::string& text) {
  std::string trimmed = text;
  while (!trimmed.empty() && trimmed.back() == '\n') trimmed.pop_back();
  std::size_t start = trimmed.rfind('\n');
  return start == std::string::npos ? trimmed : trimmed.substr(start + 1);
}

// Standard error holds exactly the one reason line that follows "Error: Could not read", or
// nothing after any other ending.
bool IsOnlyTheToolsReason(const test_support::TRunResult& run, const std::string& input) {
  if (!LastLine(run.Stdout).starts_with("Error: Could not read ")) return run.Stderr.empty();
  const std::string prefix = "xapack: " + input + ": ";
  return run.Stderr.starts_with(prefix) && run.Stderr.size() > prefix.size() + 1 &&
         run.Stderr.find('\n') == run.Stderr.size() - 1;
}

std::uint32_t Field(const std::vector<std::uint8_t>& file, std::size_t at) {
  return file[at] | (file[at + 1] << 8) | (file[at + 2] << 16) |
         (static_cast<std::uint32_t>(file[at + 3]) << 24);
}

struct TFigures {
  int Files = 0;
  int Runs = 0;
  int Written = 0;
  int Refused = 0;
  int NotCompressed = 0;  // long songs run only without /compress
  double MaxSeconds = 0;
  long MaxExtraKiB = 0;          // peak resident set above the baseline run
  std::int64_t MaxDeclared = 0;  // largest declared PCM size in the set
};

// The hang guard only: a healthy run of these small files takes a fraction of a second even in
// the sanitizer build.
constexpr double kHangSeconds = 60;
// Room for the decoders' own tables and buffers beside the track data.
constexpr long kSlackKiB = 16 * 1024;
// Sanitizer builds keep freed memory in quarantine, so their resident sets say nothing.
#if defined(XAPACK_SANITIZE)
constexpr bool kMeasuresMemory = false;
#else
constexpr bool kMeasuresMemory = true;
#endif
// A damaged module can declare a song of many seconds, which is a sound file and takes the
// encoder its time; the set for CI leaves those out of the /compress runs (the sweep keeps them).
constexpr std::int64_t kLongestCompressed = 65536 * 4;

class DamagedInput : public ::testing::TestWithParam<std::string> {};

TEST_P(DamagedInput, EndsCleanlyWithinItsDeclaredMemory) {
  TempDir dir;
  const TBaseInput base = MakeBaseInput(GetParam(), dir.Path());
  ASSERT_FALSE(base.Bytes.empty()) << "encoder failed";
  const std::vector<TDamagedInput> set = Damage(base, Density());

  test_support::TRunOptions options;
  options.WorkingDirectory = dir.Path();
  options.TimeoutSeconds = kHangSeconds;
  const fs::path input = dir / "in";
  const fs::path output = dir / "out.xa";

  // What a run takes beside the track data: loader, libraries, console, and the decoder of the
  // format with its tables, as on the intact file.
  test_support::WriteFileText(input, "not audio\n");
  long baseline_kib = test_support::RunXapack({"out.xa", "in"}, options).MaxRssKiB;
  test_support::WriteFileBytes(input, base.Bytes.data(), base.Bytes.size());
  baseline_kib =
      std::max(baseline_kib, test_support::RunXapack({"out.xa", "in"}, options).MaxRssKiB);
  std::ofstream report;
  if (const char* path = std::getenv("XAPACK_DAMAGE_REPORT")) report.open(path, std::ios::app);

  TFigures figures;
  for (const TDamagedInput& damaged : set) {
    test_support::WriteFileBytes(input, damaged.Bytes.data(), damaged.Bytes.size());
    const std::int64_t declared = DeclaredPcmBytes(input);
    figures.MaxDeclared = std::max(figures.MaxDeclared, declared);
    ++figures.Files;
    for (bool compress : {false, true}) {
      SCOPED_TRACE(damaged.Name + (compress ? " /compress" : ""));
      if (compress && declared > kLongestCompressed && Density() == 1) {
        ++figures.NotCompressed;
        continue;
      }
      fs::remove(output);
      std::vector<std::string> args = {"out.xa", "in"};
      if (compress) args.insert(args.begin(), "/compress");
      const test_support::TRunResult run = test_support::RunXapack(args, options);
      ++figures.Runs;
      figures.MaxSeconds = std::max(figures.MaxSeconds, run.Seconds);
      figures.MaxExtraKiB = std::max(figures.MaxExtraKiB, run.MaxRssKiB - baseline_kib);

      if (report.is_open()) {
        report << damaged.Name << (compress ? " /compress" : "") << '\t' << run.ExitStatus << '\t'
               << run.Signal << '\t' << run.Seconds << '\t' << run.MaxRssKiB - baseline_kib << '\t'
               << declared << '\t' << LastLine(run.Stdout)
               << std::endl;  // whole lines: tests share it
      }
      ASSERT_EQ(run.Signal, 0) << run.Stderr;
      // Standard error is the tool's own: the reason after an input it could not read, and
      // nothing else; no library may talk there.
      EXPECT_TRUE(IsOnlyTheToolsReason(run, "in")) << run.Stderr;
      if (run.ExitStatus == 1) {
        ++figures.Refused;
        EXPECT_TRUE(LastLine(run.Stdout).starts_with("Error: ")) << run.Stdout;
        EXPECT_FALSE(fs::exists(output));
      } else {
        ASSERT_EQ(run.ExitStatus, 0) << run.Stdout;
        ++figures.Written;
        EXPECT_EQ(LastLine(run.Stdout), "Track #0: Writing");
        const std::vector<std::uint8_t> file = test_support::ReadFileBytes(output);
        ASSERT_GE(file.size(), 40u);
        const std::uint32_t track0_size = Field(file, 24);
        EXPECT_EQ(file.size(), track0_size == 0 ? 40u : 2048u + track0_size);
        // Raw data is every declared frame; nothing is lost or padded on the way.
        if (!compress) {
          EXPECT_EQ(track0_size, declared);
        }
      }
      // The track buffer, with /compress its compressed copy, and the decoders' own needs.
      if (kMeasuresMemory) {
        EXPECT_LE(run.MaxRssKiB - baseline_kib, declared * 3 / 1024 + kSlackKiB)
            << "declared " << declared << " bytes";
      }
    }
  }
  std::cout << "[ figures  ] " << GetParam() << ": " << figures.Files << " files, " << figures.Runs
            << " runs (" << figures.Written << " written, " << figures.Refused << " refused, "
            << figures.NotCompressed << " long ones not compressed), longest " << figures.MaxSeconds
            << " s, peak " << figures.MaxExtraKiB << " KiB above the " << baseline_kib
            << " KiB baseline, largest declared PCM " << figures.MaxDeclared << " bytes\n";
}

INSTANTIATE_TEST_SUITE_P(EveryFormat, DamagedInput, ::testing::ValuesIn(BaseFormats()),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace reliability

namespace reliability {
namespace {

// libspeex writes "notification: Invalid mode specified in Speex header" to standard error for
// a header of unknown mode; the decoding library refuses such a header before libspeex sees it.
TEST(DamagedSpeex, UnknownModeIsRefusedWithoutNoise) {
  TempDir dir;
  TBaseInput base = MakeBaseInput("speex", dir.Path());
  const std::string magic = "Speex   ";
  auto at = std::search(base.Bytes.begin(), base.Bytes.end(), magic.begin(), magic.end());
  ASSERT_NE(at, base.Bytes.end());
  const std::size_t mode = static_cast<std::size_t>(at - base.Bytes.begin()) + 40;
  for (std::uint8_t value : {0x03, 0x7F, 0xFF}) {
    std::vector<std::uint8_t> bytes = base.Bytes;
    std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(mode),
              bytes.begin() + static_cast<std::ptrdiff_t>(mode + 4), value);
    FixOggChecksums(bytes);
    test_support::WriteFileBytes(dir / "in.spx", bytes.data(), bytes.size());
    test_support::TRunOptions options;
    options.WorkingDirectory = dir.Path();
    const auto run = test_support::RunXapack({"out.xa", "in.spx"}, options);
    EXPECT_EQ(run.Stdout, "Error: Could not read \"in.spx\".\n");
    EXPECT_EQ(run.Stderr,
              "xapack: in.spx: looks like an Ogg stream, but the decoding library cannot decode "
              "it (damaged, cut short, or an encoding it lacks)\n");
    EXPECT_EQ(run.ExitStatus, 1);
  }
}

// libspeex's decoder also writes "notification: Invalid mode encountered. The stream is
// corrupted." (or "More than two wideband layers found") for a damaged frame; the decoding
// library reads each frame's modes first and stops before such a frame. These files of the
// denser sweeps showed it (the last one a wideband layer of submode 0, which libspeex's skip
// table passes over by going back four bits).
TEST(DamagedSpeex, CorruptedFramesEndWithoutNoise) {
  TempDir dir;
  const TBaseInput base = MakeBaseInput("speex", dir.Path());
  const std::pair<int, std::set<std::string>> sweeps[] = {
      {4, {"speex flip@544^df", "speex burst@656", "speex burst@286"}},
      {32, {"speex burst@457"}},
  };
  int found = 0;
  for (const auto& [density, names] : sweeps) {
    for (const TDamagedInput& damaged : Damage(base, density)) {
      if (!names.count(damaged.Name)) continue;
      SCOPED_TRACE(damaged.Name);
      ++found;
      test_support::WriteFileBytes(dir / "in.spx", damaged.Bytes.data(), damaged.Bytes.size());
      test_support::TRunOptions options;
      options.WorkingDirectory = dir.Path();
      const auto run = test_support::RunXapack({"out.xa", "in.spx"}, options);
      EXPECT_TRUE(IsOnlyTheToolsReason(run, "in.spx")) << run.Stderr;
      EXPECT_TRUE(run.ExitStatus == 0 || run.ExitStatus == 1) << run.ExitStatus;
    }
  }
  EXPECT_EQ(found, 4);
}

}  // namespace
}  // namespace reliability
