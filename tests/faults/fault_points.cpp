// The counter behind the fault seams: every wrapped system call and allocation of the tool and
// its two libraries asks it whether to fail, and it answers yes exactly once, for the Nth of its
// kind that the environment names:
//   XAPACK_FAIL_CALL=N        the Nth system call fails (errno XAPACK_FAIL_ERRNO, default EIO)
//   XAPACK_FAIL_ALLOCATION=N  the Nth allocation fails
//   XAPACK_FAULT_LOG=path     the failed call's name is appended there, so that a test knows
//                             its run reached the Nth
// It lives in the executable, so that the executable and both libraries count on one counter.
// It allocates nothing and calls nothing that is wrapped.
#include "fault_points.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

long FromEnvironment(const char* name, long fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  return std::strtol(text, nullptr, 10);
}

struct TCounter {
  long FailAt;
  std::atomic<long> Count{0};
};

TCounter& Counter(XapackFaultKind kind) {
  static TCounter calls{FromEnvironment("XAPACK_FAIL_CALL", 0)};
  static TCounter allocations{FromEnvironment("XAPACK_FAIL_ALLOCATION", 0)};
  return kind == XapackFaultKind::Call ? calls : allocations;
}

void Log(XapackFaultKind kind, const char* what) {
  const char* path = std::getenv("XAPACK_FAULT_LOG");
  if (path == nullptr) return;
  const int saved = errno;
  const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd >= 0) {
    char line[128] = {};
    std::strncat(line, kind == XapackFaultKind::Call ? "call " : "allocation ", 16);
    std::strncat(line, what, 100);
    std::strncat(line, "\n", 2);
    if (write(fd, line, std::strlen(line)) < 0) {
    }
    close(fd);
  }
  errno = saved;
}

}  // namespace

extern "C" bool XapackFaultNow(XapackFaultKind kind, const char* what) {
  TCounter& counter = Counter(kind);
  if (counter.FailAt <= 0) return false;
  if (counter.Count.fetch_add(1, std::memory_order_relaxed) + 1 != counter.FailAt) return false;
  Log(kind, what);
  return true;
}

extern "C" int XapackFaultErrno() {
  static const int error = static_cast<int>(FromEnvironment("XAPACK_FAIL_ERRNO", EIO));
  return error;
}
