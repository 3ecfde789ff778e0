// Runs at once: many runs into one folder, many runs writing the same XA name, and a run killed
// outright. Every XA file afterwards is exactly one run's whole output, every run ends with its
// own lines and status, and nothing but a killed run's hidden new file is ever left.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "run_support.h"
#include "test_support.h"

namespace reliability {
namespace {

namespace fs = std::filesystem;
using test_support::ReadFileBytes;
using test_support::TempDir;
using test_support::TRunOptions;
using test_support::TRunResult;

using TBytes = std::vector<std::uint8_t>;

const std::string kOldXA = "XA30: an older XA file that must survive";

bool IsNewFileName(const std::string& name, const std::string& xa_name) {
  return name.starts_with("." + xa_name + ".xapack-") &&
         name.size() == xa_name.size() + sizeof(".xapack-XXXXXX");
}

// Runs the tool once for each argument list, all at once, from one folder.
std::vector<TRunResult> RunAtOnce(const fs::path& folder,
                                  const std::vector<std::vector<std::string>>& runs) {
  std::vector<TRunResult> results(runs.size());
  std::vector<std::thread> threads;
  TRunOptions options;
  options.WorkingDirectory = folder;
  options.TimeoutSeconds = 300;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    threads.emplace_back([&, i] { results[i] = test_support::RunXapack(runs[i], options); });
  }
  for (std::thread& thread : threads) thread.join();
  return results;
}

// What an undisturbed run of these arguments (the XA name first) writes, made in a folder of its
// own.
TRunResult RunAlone(const fs::path& input, const std::vector<std::string>& args, TBytes& xa) {
  TempDir dir;
  fs::copy_file(input, dir / input.filename().string());
  const TRunResult run = test_support::RunXapackIn(dir, args);
  xa = ReadFileBytes(dir / args.front());
  return run;
}

TEST(ConcurrentRuns, SixtyFourRunsIntoOneFolderEachWriteTheirOwnFile) {
  TempDir dir;
  WriteGoodInput(dir / "in.wav");
  TBytes expected;
  const TRunResult alone = RunAlone(dir / "in.wav", {"out.xa", "in.wav"}, expected);
  ASSERT_EQ(alone.ExitStatus, 0) << alone.Stdout;
  ASSERT_FALSE(expected.empty());

  std::vector<std::vector<std::string>> runs;
  for (int i = 0; i < 64; ++i) {
    const std::string name = "out" + std::to_string(i) + ".xa";
    // Half of them replace an older file of their name.
    if (i % 2 == 0) test_support::WriteFileText(dir / name, kOldXA);
    runs.push_back({name, "in.wav"});
  }
  const std::vector<TRunResult> results = RunAtOnce(dir.Path(), runs);
  for (int i = 0; i < 64; ++i) {
    SCOPED_TRACE(runs[i][0]);
    EXPECT_EQ(results[i].ExitStatus, 0);
    EXPECT_EQ(results[i].Stdout, alone.Stdout);
    EXPECT_EQ(results[i].Stderr, "");
    EXPECT_EQ(ReadFileBytes(dir / runs[i][0]), expected);
  }
  std::vector<std::string> names = {"in.wav"};
  for (const auto& run : runs) names.push_back(run[0]);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(test_support::NamesIn(dir.Path()), names);
}

TEST(ConcurrentRuns, SixteenRunsWritingOneNameLeaveOneRunsWholeFile) {
  TempDir dir;
  std::vector<std::vector<std::string>> runs;
  std::vector<TBytes> outputs;
  std::vector<std::string> lines;
  for (int i = 0; i < 16; ++i) {
    // Inputs of different lengths, so that every run's file differs from every other's.
    const std::string input = "in" + std::to_string(i) + ".wav";
    WriteWavInput(dir / input, 0x0002 /* SF_FORMAT_PCM_16 */, 2, kGoodRate, 2000 + 300 * i);
    TBytes xa;
    const TRunResult alone = RunAlone(dir / input, {"out.xa", input}, xa);
    ASSERT_EQ(alone.ExitStatus, 0) << alone.Stdout;
    runs.push_back({"out.xa", input});
    outputs.push_back(xa);
    lines.push_back(alone.Stdout);
  }
  test_support::WriteFileText(dir / "out.xa", kOldXA);
  const std::vector<TRunResult> results = RunAtOnce(dir.Path(), runs);
  for (int i = 0; i < 16; ++i) {
    SCOPED_TRACE(runs[i][1]);
    EXPECT_EQ(results[i].ExitStatus, 0);
    EXPECT_EQ(results[i].Stdout, lines[i]);
    EXPECT_EQ(results[i].Stderr, "");
  }
  const TBytes written = ReadFileBytes(dir / "out.xa");
  EXPECT_NE(std::find(outputs.begin(), outputs.end(), written), outputs.end())
      << "the XA file is no run's whole output (" << written.size() << " bytes)";
  for (const std::string& name : test_support::NamesIn(dir.Path())) {
    EXPECT_TRUE(name == "out.xa" || name.ends_with(".wav")) << name;
  }
}

// SIGKILL cannot be caught: the old file stays as it was, and the one thing a killed run may
// leave is its hidden new file beside it.
TEST(ConcurrentRuns, AKilledRunLeavesTheOldFileAndAtMostItsHiddenNewFile) {
  TempDir dir;
  // Long enough that compressing it takes a while after the new file is made.
  WriteWavInput(dir / "in.wav", 0x0002 /* SF_FORMAT_PCM_16 */, 2, kGoodRate, kGoodRate * 60);
  test_support::WriteFileText(dir / "out.xa", kOldXA);
  const std::string tool = (test_support::BinDir() / "xapack").string();
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (chdir(dir.Path().c_str()) != 0) _exit(127);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execl(tool.c_str(), tool.c_str(), "/compress", "out.xa", "in.wav", static_cast<char*>(nullptr));
    _exit(127);
  }
  // Killed once its new file is there.
  bool seen = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!seen && std::chrono::steady_clock::now() < deadline) {
    for (const std::string& name : test_support::NamesIn(dir.Path())) {
      seen = seen || IsNewFileName(name, "out.xa");
    }
    if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(seen) << "the run made no new file";
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);

  const TBytes old = ReadFileBytes(dir / "out.xa");
  EXPECT_EQ(std::string(old.begin(), old.end()), kOldXA);
  int left = 0;
  for (const std::string& name : test_support::NamesIn(dir.Path())) {
    if (name == "out.xa" || name == "in.wav") continue;
    EXPECT_TRUE(IsNewFileName(name, "out.xa")) << name;
    ++left;
  }
  EXPECT_LE(left, 1);
}

}  // namespace
}  // namespace reliability
