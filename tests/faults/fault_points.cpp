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

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "fault_counter.h"

namespace {

void Log(XapackFaultKind kind, const char* what) {
  const char* path = std::getenv("XAPACK_FAULT_LOG");
  if (path == nullptr) return;
  const int saved = errno;
  const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd >= 0) {
    const fault_counter::TLogLine line =
        fault_counter::LogLine(kind == XapackFaultKind::Allocation, what);
    if (write(fd, line.Text, std::strlen(line.Text)) < 0) {
    }
    close(fd);
  }
  errno = saved;
}

}  // namespace

extern "C" bool XapackFaultNow(XapackFaultKind kind, const char* what) {
  if (!fault_counter::IsTheOneToFail(kind == XapackFaultKind::Allocation)) return false;
  Log(kind, what);
  return true;
}

extern "C" int XapackFaultErrno() {
  static const int error =
      static_cast<int>(fault_counter::FromEnvironment("XAPACK_FAIL_ERRNO", EIO));
  return error;
}
