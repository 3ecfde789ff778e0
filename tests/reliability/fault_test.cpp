// What the disk, the console, the inputs and signals can do to a run of the built tool: each
// ends with its one line and exit status, an old XA file survives every run that does not write
// a new one whole, and no partial or stray file is ever left.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "damaged_inputs.h"
#include "run_support.h"
#include "test_support.h"

namespace reliability {
namespace {

namespace fs = std::filesystem;
using test_support::NamesIn;
using test_support::ReadFileBytes;
using test_support::TempDir;
using test_support::TRunOptions;
using test_support::TRunResult;
using test_support::WriteFileText;

// An earlier run's XA file (by its magic), which a run may replace only with a whole new one.
const std::string kOldXA = "XA30: an older XA file that must survive";

std::string ReadText(const fs::path& path) {
  const std::vector<std::uint8_t> bytes = ReadFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

// A test folder anyone may enter, with one good input that anyone may read.
struct TWorkFolder {
  TempDir Dir;
  fs::path Tool;  // the copy an unprivileged user runs
  TRunOptions Options;

  TWorkFolder() {
    OpenToEveryone(Dir.Path());
    WriteGoodInput(Dir / "in.wav");
    Tool = CopyToolFor(Dir / "tool");
    Options.WorkingDirectory = Dir.Path();
    Options.TimeoutSeconds = 60;
  }

  TRunResult Run(bool as_nobody, const std::vector<std::string>& args) const {
    return as_nobody ? RunAsNobody(Tool, args, Options) : test_support::Run(Tool, args, Options);
  }
};

struct TXAPathFault {
  const char* Name;
  std::string XAPath;  // as typed
  bool AsNobody;
  bool OpensFile;      // the file opens and the writes fail
  const char* Reason;  // the system's text on standard error
  std::function<void(const fs::path&)> Prepare;
  // After the run: what must still be as it was.
  std::function<void(const fs::path&)> CheckUntouched;
};

const TXAPathFault kXAPathFaults[] = {
    {"full device", "/dev/full", false, true, "No space left on device", [](const fs::path&) {},
     [](const fs::path&) {}},
    {"missing directory", "missing/out.xa", false, false, "No such file or directory",
     [](const fs::path&) {},
     [](const fs::path& dir) { EXPECT_FALSE(fs::exists(dir / "missing")); }},
    {"read-only directory", "ro/out.xa", true, false, "Permission denied",
     [](const fs::path& dir) {
       fs::create_directory(dir / "ro");
       fs::permissions(dir / "ro", fs::perms::owner_read | fs::perms::owner_exec |
                                       fs::perms::others_read | fs::perms::others_exec);
     },
     [](const fs::path& dir) { EXPECT_FALSE(fs::exists(dir / "ro" / "out.xa")); }},
    {"read-only file", "old.xa", true, false, "Permission denied",
     [](const fs::path& dir) {
       WriteFileText(dir / "old.xa", kOldXA);
       fs::permissions(dir / "old.xa", fs::perms::owner_read | fs::perms::others_read);
     },
     [](const fs::path& dir) { EXPECT_EQ(ReadText(dir / "old.xa"), kOldXA); }},
    // Renaming over it would be allowed here; a file its owner protected stays protected.
    {"read-only file in a folder anyone may write", "rw/old.xa", true, false, "Permission denied",
     [](const fs::path& dir) {
       fs::create_directory(dir / "rw");
       fs::permissions(dir / "rw", fs::perms::all);
       WriteFileText(dir / "rw" / "old.xa", kOldXA);
       fs::permissions(dir / "rw" / "old.xa", fs::perms::owner_read | fs::perms::others_read);
     },
     [](const fs::path& dir) {
       EXPECT_EQ(ReadText(dir / "rw" / "old.xa"), kOldXA);
       EXPECT_EQ(std::distance(fs::directory_iterator(dir / "rw"), fs::directory_iterator()), 1);
     }},
    {"directory", "adir", false, false, "Is a directory",
     [](const fs::path& dir) { fs::create_directory(dir / "adir"); },
     [](const fs::path& dir) {
       EXPECT_TRUE(fs::is_directory(dir / "adir"));
       EXPECT_TRUE(fs::is_empty(dir / "adir"));
     }},
};

TEST(Faults, XAPathThatCannotBeWritten) {
  for (const TXAPathFault& fault : kXAPathFaults) {
    for (bool compress : {false, true}) {
      SCOPED_TRACE(std::string(fault.Name) + (compress ? " /compress" : ""));
      TWorkFolder work;
      fault.Prepare(work.Dir.Path());
      const TRunResult run =
          work.Run(fault.AsNobody, Arguments(compress, {fault.XAPath, "in.wav"}));
      std::vector<std::string> lines = LinesBeforeOpening();
      if (fault.OpensFile) {
        for (const std::string& line : LinesOfTheWork(compress)) lines.push_back(line);
        lines.push_back("Track #0: Writing");
        lines.push_back("Error: Writing to \"" + fault.XAPath + "\" failed.");
      } else {
        lines.push_back("Error: Cannot write to \"" + fault.XAPath + "\".");
      }
      EXPECT_EQ(run.Stdout, Lines(lines));
      EXPECT_EQ(run.Stderr, "xapack: " + fault.XAPath + ": " + fault.Reason + "\n");
      EXPECT_EQ(run.ExitStatus, 1);
      fault.CheckUntouched(work.Dir.Path());
    }
  }
}

// Standard output that cannot be written: lines are passed on as they are written, so the run
// ends at its first line, before the XA file is touched.
struct TConsoleFault {
  const char* Name;
  TRunOptions::StdoutMode Mode;
  const char* File;
  const char* Cause;
};

const TConsoleFault kConsoleFaults[] = {
    {"closed", TRunOptions::StdoutMode::Closed, "", "Bad file descriptor"},
    {"full device", TRunOptions::StdoutMode::File, "/dev/full", "No space left on device"},
    {"pipe closed by its reader", TRunOptions::StdoutMode::BrokenPipe, "", "Broken pipe"},
};

TEST(Faults, StandardOutputThatCannotBeWritten) {
  TWorkFolder work;
  struct TRunKind {
    const char* Name;
    std::vector<std::string> Args;
  };
  const TRunKind kinds[] = {
      {"conversion", {"out.xa", "in.wav"}},
      {"compressing conversion", {"out.xa", "in.wav", "/compress"}},
      {"failing conversion", {"out.xa", "gone.wav"}},
      {"usage screen", {}},
  };
  for (const TConsoleFault& fault : kConsoleFaults) {
    for (const TRunKind& kind : kinds) {
      SCOPED_TRACE(std::string(fault.Name) + ", " + kind.Name);
      WriteFileText(work.Dir / "out.xa", kOldXA);
      TRunOptions options = work.Options;
      options.Stdout = fault.Mode;
      options.StdoutFile = fault.File;
      const TRunResult run = test_support::Run(work.Tool, kind.Args, options);
      EXPECT_EQ(run.Signal, 0);
      EXPECT_EQ(run.ExitStatus, 1);
      EXPECT_EQ(run.Stderr,
                std::string("xapack: cannot write to standard output: ") + fault.Cause + "\n");
      EXPECT_EQ(ReadText(work.Dir / "out.xa"), kOldXA);
    }
  }
}

const char* const kNoSuchFile = "No such file or directory";

struct TInputFault {
  const char* Name;
  std::vector<std::string> Inputs;
  std::string Named;   // the input the error line names
  std::string Reason;  // what standard error says about it
  bool AsNobody;
  std::function<void(const fs::path&)> Prepare;
};

const TInputFault kInputFaults[] = {
    {"missing", {"gone.wav"}, "gone.wav", kNoSuchFile, false, [](const fs::path&) {}},
    {"dangling link",
     {"link.wav"},
     "link.wav",
     kNoSuchFile,
     false,
     [](const fs::path& dir) { fs::create_symlink(dir / "gone.wav", dir / "link.wav"); }},
    {"unreadable",
     {"locked.wav"},
     "locked.wav",
     "Permission denied",
     true,
     [](const fs::path& dir) {
       fs::copy_file(dir / "in.wav", dir / "locked.wav");
       fs::permissions(dir / "locked.wav", fs::perms::none);
     }},
    {"directory",
     {"adir"},
     "adir",
     "Is a directory",
     false,
     [](const fs::path& dir) { fs::create_directory(dir / "adir"); }},
    // A FIFO is waited for until its writer comes, as any reader waits; this writer sends text.
    {"FIFO whose writer sends no audio",
     {"pipe"},
     "pipe",
     "no audio that the decoding library opens came through the pipe",
     false,
     [](const fs::path& dir) {
       ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0666), 0);
       const std::string writer =
           "(printf 'plain text, no audio' > '" + (dir / "pipe").string() + "') >/dev/null 2>&1 &";
       ASSERT_EQ(std::system(writer.c_str()), 0);
     }},
    {"endless device",
     {"/dev/zero"},
     "/dev/zero",
     "a device, not a file",
     false,
     [](const fs::path&) {}},
    {"second input missing",
     {"in.wav", "gone.wav"},
     "gone.wav",
     kNoSuchFile,
     false,
     [](const fs::path&) {}},
    {"second input unreadable",
     {"in.wav", "locked.wav"},
     "locked.wav",
     "Permission denied",
     true,
     [](const fs::path& dir) {
       fs::copy_file(dir / "in.wav", dir / "locked.wav");
       fs::permissions(dir / "locked.wav", fs::perms::none);
     }},
};

TEST(Faults, InputThatCannotBeRead) {
  for (const TInputFault& fault : kInputFaults) {
    for (bool compress : {false, true}) {
      SCOPED_TRACE(std::string(fault.Name) + (compress ? " /compress" : ""));
      TWorkFolder work;
      fault.Prepare(work.Dir.Path());
      // An old file of the XA path's name, which the unprivileged user could overwrite.
      WriteFileText(work.Dir / "out.xa", kOldXA);
      fs::permissions(work.Dir / "out.xa", fs::perms::all & ~fs::perms::owner_exec &
                                               ~fs::perms::group_exec & ~fs::perms::others_exec);
      std::vector<std::string> paths = {"out.xa"};
      paths.insert(paths.end(), fault.Inputs.begin(), fault.Inputs.end());
      const TRunResult run = work.Run(fault.AsNobody, Arguments(compress, paths));
      EXPECT_EQ(run.Stdout, Lines({"Error: Could not read \"" + fault.Named + "\"."}));
      EXPECT_EQ(run.Stderr, "xapack: " + fault.Named + ": " + fault.Reason + "\n");
      EXPECT_EQ(run.ExitStatus, 1);
      EXPECT_EQ(ReadText(work.Dir / "out.xa"), kOldXA);
    }
  }
}

// A disk that fills while the XA file is written, provoked by a file-size limit (with SIGXFSZ
// ignored, so that the write fails rather than the process): the old file stays exactly as it
// was, and no partial file is left.
TEST(Faults, AWriteThatFailsLeavesTheOldFileAndNothingPartial) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction saved {};
  ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &saved), 0);  // inherited by the child
  for (bool old_file : {false, true}) {
    for (bool compress : {false, true}) {
      SCOPED_TRACE(std::string(old_file ? "old file" : "no file") + (compress ? " /compress" : ""));
      TWorkFolder work;
      if (old_file) WriteFileText(work.Dir / "out.xa", kOldXA);
      const std::vector<std::string> before = NamesIn(work.Dir.Path());
      // Room for the header and part of the first track, whose data starts at 2048.
      std::vector<std::string> args = {"--fsize=3000", work.Tool.string()};
      for (const std::string& arg : Arguments(compress, {"out.xa", "in.wav"})) args.push_back(arg);
      const TRunResult run = test_support::Run("/usr/bin/prlimit", args, work.Options);
      std::vector<std::string> lines = LinesBeforeOpening();
      for (const std::string& line : LinesOfTheWork(compress)) lines.push_back(line);
      lines.push_back("Track #0: Writing");
      lines.push_back("Error: Writing to \"out.xa\" failed.");
      EXPECT_EQ(run.Stdout, Lines(lines));
      EXPECT_EQ(run.Stderr, "xapack: out.xa: File too large\n");
      EXPECT_EQ(run.ExitStatus, 1);
      EXPECT_EQ(NamesIn(work.Dir.Path()), before);
      if (old_file) {
        EXPECT_EQ(ReadText(work.Dir / "out.xa"), kOldXA);
      }
    }
  }
  sigaction(SIGXFSZ, &saved, nullptr);
}

// The same limit with SIGXFSZ at its default: the signal ends the run, and the new file goes
// with it.
TEST(Faults, AFileSizeSignalLeavesTheOldFileAndNothingPartial) {
  TWorkFolder work;
  WriteFileText(work.Dir / "out.xa", kOldXA);
  const std::vector<std::string> before = NamesIn(work.Dir.Path());
  std::vector<std::string> args = {"--fsize=3000", work.Tool.string(), "out.xa", "in.wav"};
  const TRunResult run = test_support::Run("/usr/bin/prlimit", args, work.Options);
  EXPECT_EQ(run.Signal, SIGXFSZ);
  EXPECT_EQ(NamesIn(work.Dir.Path()), before);
  EXPECT_EQ(ReadText(work.Dir / "out.xa"), kOldXA);
}

// Starts the tool in folder with standard output and error on /dev/null; returns its process.
pid_t StartQuietly(const fs::path& folder, const fs::path& tool,
                   const std::vector<std::string>& args) {
  std::vector<std::string> words = {tool.string()};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    if (null < 0 || chdir(folder.c_str()) != 0) _exit(127);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// Waits until a file whose name starts with prefix is created in the watched folder; false
// after 60 s without one.
bool WaitForCreation(int watch, const std::string& prefix) {
  alignas(inotify_event) char buffer[4096];
  for (int rounds = 0; rounds < 600; ++rounds) {
    pollfd ready = {watch, POLLIN, 0};
    if (poll(&ready, 1, 100) <= 0) continue;
    ssize_t got = read(watch, buffer, sizeof buffer);
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      if (event->len > 0 && std::string(event->name).starts_with(prefix)) return true;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  return false;
}

// A run ended by a signal while it works (the new file made, the track being loaded or
// compressed) leaves no stray file and the old one as it was, and still ends by that signal; a
// signal the caller ignores (nohup's SIGHUP) stays ignored and the run completes.
TEST(Faults, ASignalLeavesNoStrayFile) {
  struct TCase {
    const char* Name;
    int Signal;
    bool Ignored;
  };
  const TCase cases[] = {{"SIGINT", SIGINT, false},
                         {"SIGTERM", SIGTERM, false},
                         {"SIGHUP", SIGHUP, false},
                         {"SIGHUP under nohup", SIGHUP, true}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TWorkFolder work;
    // Ten seconds to compress: long enough that the signal comes while the run works.
    WriteWavInput(work.Dir / "long.wav", SF_FORMAT_PCM_16, 2, kGoodRate, kGoodRate * 10);
    WriteFileText(work.Dir / "out.xa", kOldXA);
    const std::vector<std::string> before = NamesIn(work.Dir.Path());
    int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, work.Dir.Path().c_str(), IN_CREATE), 0);
    struct sigaction disposition {};
    disposition.sa_handler = c.Ignored ? SIG_IGN : SIG_DFL;
    struct sigaction saved {};
    sigaction(c.Signal, &disposition, &saved);  // inherited by the child
    const pid_t pid = StartQuietly(work.Dir.Path(), work.Tool, {"out.xa", "long.wav", "/compress"});
    sigaction(c.Signal, &saved, nullptr);
    ASSERT_GT(pid, 0);
    const bool created = WaitForCreation(watch, ".out.xa.");
    close(watch);
    EXPECT_TRUE(created);
    kill(pid, c.Signal);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (c.Ignored) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
      EXPECT_EQ(NamesIn(work.Dir.Path()), before);
      EXPECT_NE(ReadText(work.Dir / "out.xa"), kOldXA);
    } else {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.Signal) << status;
      EXPECT_EQ(NamesIn(work.Dir.Path()), before);
      EXPECT_EQ(ReadText(work.Dir / "out.xa"), kOldXA);
    }
  }
}

// A user at its limit of processes, so that the run cannot start another thread (this user's one
// process may start one, at most): a batch converts its files in turn on its main thread, each
// with the bytes a single run writes.
TEST(Faults, ABatchThatCannotStartThreadsConvertsOnItsMainThread) {
  TWorkFolder work;
  WriteWavInput(work.Dir / "b.wav", SF_FORMAT_PCM_16, 2, kGoodRate, kGoodFrames * 3);
  fs::create_directory(work.Dir / "out");
  fs::permissions(work.Dir / "out", fs::perms::all);
  // A user of its own, so that no other process counts against the limit.
  const std::string user = std::to_string(60000 + getpid() % 5000);
  const std::vector<std::string> args = {"--nproc=2",        "/usr/bin/setpriv",
                                         "--reuid=" + user,  "--regid=" + user,
                                         "--clear-groups",   "--",
                                         work.Tool.string(), "/each",
                                         "/compress",        "/out:out",
                                         "in.wav",           "b.wav"};
  const TRunResult run = test_support::Run("/usr/bin/prlimit", args, work.Options);
  EXPECT_EQ(run.ExitStatus, 0) << run.Stdout << run.Stderr;
  EXPECT_TRUE(run.Stdout.ends_with("Converted 2 of 2 files; 0 failed.\n")) << run.Stdout;
  EXPECT_EQ(run.Stderr, "");
  for (const char* name : {"in", "b"}) {
    SCOPED_TRACE(name);
    const TRunResult single = test_support::Run(
        work.Tool, {"/compress", "single.xa", std::string(name) + ".wav"}, work.Options);
    ASSERT_EQ(single.ExitStatus, 0);
    EXPECT_EQ(ReadFileBytes(work.Dir / "out" / (std::string(name) + ".xa")),
              ReadFileBytes(work.Dir / "single.xa"));
  }
}

// Memory that runs out while a track is loaded: a run-time error, reported on standard error
// with exit status 1; the new file made before is removed, and the old one stays.
TEST(Faults, MemoryExhausted) {
#if defined(XAPACK_SANITIZE)
  GTEST_SKIP() << "the sanitizers' shadow memory needs more address space than the limit leaves";
#endif
  TWorkFolder work;
  const std::vector<std::uint8_t> mod = LongModule();
  test_support::WriteFileBytes(work.Dir / "long.mod", mod.data(), mod.size());
  WriteFileText(work.Dir / "out.xa", kOldXA);
  for (bool compress : {false, true}) {
    SCOPED_TRACE(compress ? "/compress" : "raw");
    // 64 MiB of address space: enough for the tool and its libraries, not for the song.
    std::vector<std::string> args = {"--as=67108864", work.Tool.string()};
    for (const std::string& arg : Arguments(compress, {"out.xa", "long.mod"})) args.push_back(arg);
    const TRunResult run = test_support::Run("/usr/bin/prlimit", args, work.Options);
    EXPECT_EQ(run.Stdout, Lines({"Track #0: 2 channel(s), 44100 Hz, 16 bits per sample"}));
    EXPECT_EQ(run.Stderr, "xapack: out of memory\n");
    EXPECT_EQ(run.ExitStatus, 1);
    EXPECT_EQ(run.Signal, 0);
    EXPECT_EQ(ReadText(work.Dir / "out.xa"), kOldXA);
    EXPECT_EQ(NamesIn(work.Dir.Path()),
              std::vector<std::string>({"in.wav", "long.mod", "out.xa", "tool"}));
  }
  // The same in a batch, where the track is loaded on a job's thread: the batch ends from main
  // once its jobs have stopped, with the same one report, and leaves no file of its own.
  const std::vector<std::string> batch = {"--as=67108864", work.Tool.string(), "/each", "/quiet",
                                          "long.mod"};
  const TRunResult run = test_support::Run("/usr/bin/prlimit", batch, work.Options);
  EXPECT_EQ(run.Stderr, "xapack: out of memory\n");
  EXPECT_EQ(run.ExitStatus, 1);
  EXPECT_EQ(run.Signal, 0);
  EXPECT_EQ(NamesIn(work.Dir.Path()),
            std::vector<std::string>({"in.wav", "long.mod", "out.xa", "tool"}));
}

}  // namespace
}  // namespace reliability
