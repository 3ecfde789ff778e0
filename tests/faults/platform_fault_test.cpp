// The platform layer's procedures called directly, with chosen system calls failing: the fault
// seams' wrappers are linked in as for the tool, and ask the test's own plan (fault_plan.h),
// which fails the calls a test names (or runs a step of the test inside one). Each failure gives
// the system's error, leaves nothing behind and keeps the old file; the cleanup of an ending run
// removes every new file, one that a thread is making meanwhile included, and ends the run by
// its signal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/library_path.h"
#include "fault_plan.h"
#include "platform/platform.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using test_support::NamesIn;
using test_support::TempDir;

// One system call to fail: the next one named what, with error.
struct TFault {
  const char* What;
  int Error = EIO;
};

class PlatformFaults : public testing::Test {
 protected:
  void TearDown() override { fault_plan::Clear(); }
  // Fails the faults' calls during one call of the platform layer, and checks it reached them.
  template <typename Call>
  auto With(const std::vector<TFault>& faults, Call call) {
    for (const TFault& fault : faults) fault_plan::FailCalls(fault.What, fault.Error);
    auto result = call();
    for (const TFault& fault : faults) {
      EXPECT_EQ(fault_plan::FailedCalls(fault.What), 1) << fault.What << " was not reached";
    }
    fault_plan::Clear();
    return result;
  }
};

std::string Text(const fs::path& path) {
  const auto bytes = test_support::ReadFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

// Without /proc the program's own path is unknown: no folder to load the libraries from, so
// none is loaded (the loader is not asked, even for a library its search would find), and the
// usage screen's name is the one given.
TEST_F(PlatformFaults, AnExecutablePathThatCannotBeReadIsUnknown) {
  EXPECT_EQ(With({{"readlink", EACCES}}, [] { return ProgramDirectory(); }), "");
  fault_plan::FailCalls("readlink", EACCES);
  fault_plan::FailCalls("dlopen", EIO);
  EXPECT_EQ(OpenLibraryBesideProgram(ProgramDirectory(), "libc.so.6"), nullptr);
  EXPECT_EQ(fault_plan::FailedCalls("readlink"), 1);
  EXPECT_EQ(fault_plan::FailedCalls("dlopen"), 0);
  fault_plan::Clear();
  EXPECT_EQ(With({{"readlink", EACCES}}, [] { return ExecutableFileName("xapack"); }), "xapack");
  EXPECT_FALSE(ProgramDirectory().empty());
}

TEST_F(PlatformFaults, MakeFoldersGivesTheSystemsError) {
  TempDir dir;
  const std::string path = (dir / "a" / "b").string();
  EXPECT_EQ(With({{"mkdir", EIO}}, [&] { return platform::MakeFolders(path); }), EIO);
  EXPECT_EQ(With({{"stat", EACCES}}, [&] { return platform::MakeFolders(path); }), EACCES);
  EXPECT_EQ(platform::MakeFolders(path), 0);
}

// Standard input on a pipe: an interrupted read is tried again, a failed one gives its error.
TEST_F(PlatformFaults, StandardInputIsReadWholeOrGivesTheError) {
  for (const int error : {EINTR, EIO}) {
    SCOPED_TRACE(error);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    ASSERT_EQ(write(ends[1], "list\n", 5), 5);
    close(ends[1]);
    const int saved = dup(0);
    dup2(ends[0], 0);
    close(ends[0]);
    std::string text;
    const int result = With({{"read", error}}, [&] { return platform::ReadStandardInput(text); });
    dup2(saved, 0);
    close(saved);
    if (error == EINTR) {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(text, "list\n");
    } else {
      EXPECT_EQ(result, EIO);
    }
  }
}

// What Open, Reserve and Commit meet, and what they say: the system's error, no file left
// beside the old one, which is kept.
TEST_F(PlatformFaults, AFailingOutputFileGivesTheSystemsErrorAndKeepsTheOldFile) {
  struct TCase {
    const char* Name;
    std::vector<TFault> Faults;
    bool Linked;  // the XA name is a symbolic link to the old file
    bool Committed;
    int Error;
  };
  const TCase cases[] = {
      {"a link that cannot be read", {{"readlink", EIO}}, true, false, EIO},
      {"a name taken meanwhile: another is drawn", {{"openat", EEXIST}}, false, true, 0},
      {"a quota exceeded while reserving", {{"fallocate", EDQUOT}}, false, false, EDQUOT},
      {"a flush and a close that fail: the first is said",
       {{"fsync", EIO}, {"close", EBADF}},
       false,
       false,
       EIO},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TempDir dir;
    test_support::WriteFileText(dir / "old.xa", "old");
    const fs::path name = c.Linked ? dir / "link.xa" : dir / "old.xa";
    if (c.Linked) fs::create_symlink("old.xa", name);
    platform::OutputFile file;
    const bool committed = With(c.Faults, [&] {
      return file.Open(name.string()) && file.Reserve(3) && file.Write("new", 3) && file.Commit();
    });
    EXPECT_EQ(committed, c.Committed);
    EXPECT_EQ(file.Error(), c.Error);
    file.Discard();
    EXPECT_EQ(Text(dir / "old.xa"), c.Committed ? "new" : "old");
    std::vector<std::string> expected = {"old.xa"};
    if (c.Linked) expected = {"link.xa", "old.xa"};
    EXPECT_EQ(NamesIn(dir.Path()), expected);
  }
}

TEST_F(PlatformFaults, ADeviceThatCannotBeOpenedGivesTheSystemsError) {
  platform::OutputFile file;
  EXPECT_FALSE(With({{"open", EACCES}}, [&] { return file.Open("/dev/null"); }));
  EXPECT_EQ(file.Error(), EACCES);
}

// --- The cleanup of an ending run --------------------------------------------------------------

// In a process of its own (the cleanup ends every later new file): the caller's own handler of
// one cleanup signal is replaced and an ignored one stays ignored; then the cleanup's handler,
// run for SIGTERM while a thread is making its new file, removes that file and every other new
// one, keeps the files put in place, refuses new files from then on, and leaves SIGTERM to end
// the process the default way.
fs::path CleanupFolder;
std::atomic<bool> Creating{false};

void CallersHandler(int, siginfo_t*, void*) {}

// Inside the thread's making of its new file: waits until the cleanup has begun, which a new
// file refused for the cleanup's sake shows.
void WaitForTheCleanup() {
  Creating = true;
  for (;;) {
    platform::OutputFile probe;
    if (!probe.Open((CleanupFolder / "probe.xa").string())) break;
  }
}

int CleanUpWhileAThreadMakesItsFile() {
  int failures = 0;
  auto check = [&](bool ok, const char* what) {
    if (!ok) {
      std::fprintf(stderr, "failed: %s\n", what);
      ++failures;
    }
  };
  struct sigaction callers {};
  callers.sa_sigaction = CallersHandler;
  callers.sa_flags = SA_SIGINFO;
  sigaction(SIGQUIT, &callers, nullptr);
  signal(SIGHUP, SIG_IGN);

  platform::OutputFile kept;
  check(kept.Open((CleanupFolder / "kept.xa").string()) && kept.Write("k", 1) && kept.Commit(),
        "a file put in place");
  platform::OutputFile pending;
  check(pending.Open((CleanupFolder / "pending.xa").string()), "a new file");
  struct sigaction now {};
  sigaction(SIGQUIT, nullptr, &now);
  check((now.sa_flags & SA_SIGINFO) == 0 && now.sa_handler != SIG_DFL, "SIGQUIT is cleaned up");
  sigaction(SIGHUP, nullptr, &now);
  check(now.sa_handler == SIG_IGN, "SIGHUP stays ignored");

  // The thread stops inside the system call that makes its file, until the cleanup has begun.
  platform::OutputFile late;
  bool late_opened = false;
  fault_plan::RunInside("openat", WaitForTheCleanup);
  std::thread maker([&] { late_opened = late.Open((CleanupFolder / "late.xa").string()); });
  while (!Creating.load()) std::this_thread::yield();

  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &term, nullptr);
  struct sigaction cleanup {};
  sigaction(SIGTERM, nullptr, &cleanup);
  cleanup.sa_handler(SIGTERM);  // as the signal would; it stays pending, held back here
  maker.join();

  check(late_opened, "the thread made its file");
  check(!late.Commit(), "the thread's file was removed under it");
  check(!pending.Commit(), "the new file was removed");
  std::vector<std::string> names = NamesIn(CleanupFolder);
  check(names == std::vector<std::string>{"kept.xa"}, "only the file put in place is left");
  platform::OutputFile after;
  check(!after.Open((CleanupFolder / "after.xa").string()) && after.Error() == EINTR,
        "no new file after the cleanup");
  sigset_t waiting;
  sigpending(&waiting);
  check(sigismember(&waiting, SIGTERM) == 1, "SIGTERM is raised again");
  sigaction(SIGTERM, nullptr, &now);
  check(now.sa_handler == SIG_DFL, "SIGTERM ends the process the default way");
  fs::remove_all(CleanupFolder);  // this process's own folder: it ends without its destructors
  return failures;
}

TEST(PlatformCleanupDeathTest, RemovesEveryNewFileAndEndsTheRunByItsSignal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: no cleanup installed yet
  TempDir dir;
  CleanupFolder = dir.Path();
  // Ended through exit, so that the process's profile and leak check run; the signal stays held.
  EXPECT_EXIT(std::exit(CleanUpWhileAThreadMakesItsFile() == 0 ? 0 : 1), testing::ExitedWithCode(0),
              "");
}

}  // namespace
