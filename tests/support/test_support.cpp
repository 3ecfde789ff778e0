/*
 * Runs a program as a child process, with chosen standard streams, environment and time limit, and
 * collects its output, status and resource use. Run prepares the pipes, arguments and environment
 * before it forks; the child just rewires descriptors and executes, while the parent drains both
 * pipes until they end or the deadline passes, then reaps the child. RunXapack and RunXapackIn are
 * thin layers that end in Run. A failure to set up the run throws in the parent, but shows as exit
 * status 127 when it happens in the child.
 */
#include "test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace test_support {

// The path is a macro given by the build, so it is fixed when the tests are compiled.
std::filesystem::path BinDir() {
  return XAPACK_BIN_DIR;
}
std::filesystem::path SourceDir() {
  return XAPACK_SOURCE_DIR;
}

namespace {

// A monotonic clock, so that setting the system time during a run changes neither the timeout nor
// the measured seconds.
double Now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace

TRunResult Run(const std::filesystem::path& program, const std::vector<std::string>& args,
               const TRunOptions& options) {
  int out_pipe[2];
  int err_pipe[2];
  // Close-on-exec keeps the pipes' own descriptors out of the program. The copies made by dup2 do
  // not carry the flag, so those survive the exec.
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  std::vector<std::string> argv_text;
  argv_text.push_back(program.string());
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers refer into argv_text, which must not grow or change after this.
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The child's environment, made before the fork: this one's, with the options' entries over it.
  std::vector<std::string> environment_text;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text = *entry;
    const bool replaced =
        std::any_of(options.Environment.begin(), options.Environment.end(), [&](const auto& e) {
          // Compares names with their "=" included: "PATH=/bin" is cut to "PATH=", so an entry for
          // "PATH" does not displace "PATHS=...".
          return text.substr(0, text.find('=') + 1) ==
                 std::string_view(e).substr(0, e.find('=') + 1);
        });
    if (!replaced) environment_text.emplace_back(text);
  }
  environment_text.insert(environment_text.end(), options.Environment.begin(),
                          options.Environment.end());
  std::vector<char*> envp;
  for (auto& e : environment_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  // The reader goes before the child starts, so its first write meets a broken pipe.
  int broken_pipe[2] = {-1, -1};
  if (options.Stdout == TRunOptions::StdoutMode::BrokenPipe) {
    if (pipe2(broken_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    close(broken_pipe[0]);
  }

  const double started = Now();
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // The child must not throw or return into the test program's code, so each failure here ends
    // it by _exit, which runs no exit handlers and flushes no copied buffers.
    if (!options.WorkingDirectory.empty() && chdir(options.WorkingDirectory.c_str()) != 0) {
      _exit(127);
    }
    switch (options.Stdout) {
      case TRunOptions::StdoutMode::Capture:
        dup2(out_pipe[1], 1);
        break;
      case TRunOptions::StdoutMode::Closed:
        close(1);
        break;
      case TRunOptions::StdoutMode::File: {
        int fd = open(options.StdoutFile.c_str(), O_WRONLY);
        if (fd < 0) _exit(127);
        dup2(fd, 1);
        close(fd);
        break;
      }
      case TRunOptions::StdoutMode::BrokenPipe:
        dup2(broken_pipe[1], 1);
        break;
    }
    dup2(err_pipe[1], 2);
    int null_in = open("/dev/null", O_RDONLY);
    if (null_in >= 0) {
      dup2(null_in, 0);
      // In Closed mode the open above can itself return descriptor 1, the lowest free one. Closing
      // it here leaves standard output closed for the program again.
      close(null_in);
    }
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  // The parent must drop its write ends, or the pipes would never report their end and the loop
  // below would run into the timeout.
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (broken_pipe[1] >= 0) close(broken_pipe[1]);

  TRunResult result;
  const double deadline = Now() + options.TimeoutSeconds;
  // Both pipes are polled together: reading one to its end first could block for good once the
  // child had filled the other.
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  int open_pipes = 2;
  bool killed = false;
  while (open_pipes > 0) {
    // The time left in whole milliseconds. Less than one is cut to 0 and counts as the timeout, so
    // poll never gets a negative value, which would mean waiting without limit.
    int wait_ms = static_cast<int>((deadline - Now()) * 1000);
    if (wait_ms <= 0) {
      kill(pid, SIGKILL);
      killed = true;
      break;
    }
    int ready = poll(fds, 2, wait_ms);
    if (ready < 0 && errno == EINTR) continue;
    for (int i = 0; i < 2; ++i) {
      // A finished pipe has fd -1, which poll ignores. A hang-up also sets revents, and the read
      // then returns 0 and closes the pipe.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char chunk[65536];
      ssize_t n = read(fds[i].fd, chunk, sizeof chunk);
      if (n > 0) {
        (i == 0 ? result.Stdout : result.Stderr).append(chunk, static_cast<std::size_t>(n));
      } else if (n == 0 || (n < 0 && errno != EINTR)) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_pipes;
      }
    }
  }
  // After a timeout, pipes may still be open here.
  for (auto& fd : fds) {
    if (fd.fd >= 0) close(fd.fd);
  }
  int status = 0;
  rusage usage{};
  // wait4 reports the use of this one child, not a total over the children so far, and it leaves
  // no zombie even after a kill.
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  result.Seconds = Now() - started;
  result.MaxRssKiB = usage.ru_maxrss;
  if (WIFEXITED(status)) {
    result.ExitStatus = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.Signal = WTERMSIG(status);
  }
  // Marks the SIGKILL as sent from here, so that a failing test's output tells a timeout from a
  // crash.
  if (killed) result.Stderr += "\n[test_support: killed after timeout]\n";
  return result;
}

TRunResult RunXapack(const std::vector<std::string>& args, const TRunOptions& options) {
  return Run(BinDir() / "xapack", args, options);
}

TRunResult RunXapackIn(const TempDir& dir, const std::vector<std::string>& args) {
  TRunOptions options;
  options.WorkingDirectory = dir.Path();
  return RunXapack(args, options);
}

std::vector<std::string> NamesIn(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // The directory iterator gives no fixed order, so sorting is what lets tests compare the list.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace test_support
