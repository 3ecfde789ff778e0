// The new files of several threads at once (the jobs of a batch): a signal that ends the process
// removes every one of them, whichever thread it reaches and whatever the others are doing, and
// leaves the files already put in place as they are.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using test_support::NamesIn;
using test_support::TempDir;

constexpr int kThreads = 8;

// In a child process: every thread puts one file in place ("kept-<n>.xa"), then goes on making
// new files, writing them and committing or discarding them, round after round; the child tells
// the parent through ready once each thread holds an open new file, and runs until it is ended.
[[noreturn]] void WriteUntilEnded(const fs::path& folder, int ready) {
  std::atomic<int> holding{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const std::string data(4096, static_cast<char>('a' + t));
      platform::OutputFile kept;
      if (!kept.Open((folder / ("kept-" + std::to_string(t) + ".xa")).string()) ||
          !kept.Write(data.data(), data.size()) || !kept.Commit()) {
        _exit(3);
      }
      bool counted = false;
      for (unsigned round = 0;; ++round) {
        platform::OutputFile file;
        const std::string name = "new-" + std::to_string(t) + "-" + std::to_string(round % 3);
        if (!file.Open((folder / (name + ".xa")).string())) continue;  // once a cleanup began
        file.Write(data.data(), data.size());
        if (!counted) {
          counted = true;
          holding.fetch_add(1);
        }
        if (round % 2 == 0) {
          file.Commit();
        } else {
          file.Discard();
        }
      }
    });
  }
  while (holding.load() < kThreads) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (write(ready, "r", 1) != 1) _exit(4);
  for (std::thread& thread : threads) thread.join();
  _exit(0);
}

std::vector<std::string> StrayFiles(const fs::path& folder) {
  std::vector<std::string> stray;
  for (const std::string& name : NamesIn(folder)) {
    if (name.find(".xapack-") != std::string::npos) stray.push_back(name);
  }
  return stray;
}

TEST(PendingFiles, ASignalRemovesTheNewFilesOfEveryThread) {
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    for (int attempt = 0; attempt < 5; ++attempt) {
      SCOPED_TRACE(std::string(strsignal(signal_number)) + ", attempt " + std::to_string(attempt));
      TempDir dir;
      int pipe_ends[2];
      ASSERT_EQ(pipe(pipe_ends), 0);
      const pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        close(pipe_ends[0]);
        WriteUntilEnded(dir.Path(), pipe_ends[1]);
      }
      close(pipe_ends[1]);
      char byte = 0;
      ASSERT_EQ(read(pipe_ends[0], &byte, 1), 1);
      close(pipe_ends[0]);
      // Somewhere in the middle of the threads' rounds.
      std::this_thread::sleep_for(std::chrono::milliseconds(attempt * 3));
      kill(pid, signal_number);
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << status;
      EXPECT_EQ(StrayFiles(dir.Path()), std::vector<std::string>{});
      for (int t = 0; t < kThreads; ++t) {
        const fs::path kept = dir / ("kept-" + std::to_string(t) + ".xa");
        ASSERT_TRUE(fs::exists(kept)) << kept;
        EXPECT_EQ(fs::file_size(kept), 4096u);
      }
    }
  }
}

}  // namespace
