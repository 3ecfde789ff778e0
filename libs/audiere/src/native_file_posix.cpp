#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "native_file.h"
#include "open_failure.h"

namespace adr_impl {

TNativeFile::TNativeFile(const char* name, bool writeable, bool accept_pipe) {
  if (name == nullptr || *name == '\0') return;
  // Non-blocking first, so that a FIFO that is not asked for cannot make the open wait for a
  // writer; regular files, or pipes when asked.
  int flags = (writeable ? O_RDWR | O_CREAT : O_RDONLY) | O_CLOEXEC | O_NONBLOCK;
  int fd = open(name, flags, 0666);
  if (fd < 0) {
    NoteFileFailure(errno);
    return;
  }
  struct stat st {};
  const bool ok = fstat(fd, &st) == 0;
  if (!ok) NoteFileFailure(errno);
  Pipe = ok && accept_pipe && !writeable && S_ISFIFO(st.st_mode);
  if (!ok || (!S_ISREG(st.st_mode) && !Pipe)) {
    Pipe = false;
    close(fd);
    return;
  }
  if (Pipe) {
    // A FIFO is read as every reader reads one: after its writer came. The non-blocking end
    // would read as empty until then; poll waits for the first bytes, or for the end of a
    // writer that sent none, also one that came and went since the open.
    pollfd wait_for_writer{fd, POLLIN, 0};
    while (poll(&wait_for_writer, 1, -1) < 0 && errno == EINTR) {
    }
  }
  int status = fcntl(fd, F_GETFL);
  if (status >= 0) fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
  Handle = fd;
}

TNativeFile::~TNativeFile() {
  if (Handle != -1) close(static_cast<int>(Handle));
}

std::int64_t TNativeFile::Read(void* buffer, std::size_t size) {
  ssize_t got;
  do {
    got = ::read(static_cast<int>(Handle), buffer, size);
  } while (got < 0 && errno == EINTR);
  if (got < 0) NoteFileFailure(errno);
  return got;
}

std::int64_t TNativeFile::Write(const void* buffer, std::size_t size) {
  ssize_t put;
  do {
    put = ::write(static_cast<int>(Handle), buffer, size);
  } while (put < 0 && errno == EINTR);
  if (put < 0) NoteFileFailure(errno);
  return put;
}

std::int64_t TNativeFile::Seek(std::int64_t offset, TNativeSeek from) {
  int whence = from == TNativeSeek::Begin     ? SEEK_SET
               : from == TNativeSeek::Current ? SEEK_CUR
                                              : SEEK_END;
  const off_t position = lseek(static_cast<int>(Handle), static_cast<off_t>(offset), whence);
  if (position < 0) NoteFileFailure(errno);
  return position;
}

std::int64_t TNativeFile::Size() {
  struct stat st {};
  if (fstat(static_cast<int>(Handle), &st) != 0) {
    NoteFileFailure(errno);
    return -1;
  }
  return st.st_size;
}

void ClearSystemError() {
  errno = 0;
}

int SystemError() {
  return errno;
}

}  // namespace adr_impl
