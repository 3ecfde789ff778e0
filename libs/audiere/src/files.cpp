#include "files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

#include "ref_counted.h"

namespace adr_impl {
namespace {

constexpr std::int64_t kMaxPosition = std::numeric_limits<std::int32_t>::max();

class TDiskFile final : public TRefCounted<adr::File> {
 public:
  explicit TDiskFile(int fd) : Fd(fd) {}
  ~TDiskFile() override { close(Fd); }

  std::int32_t ADR_CALL read(void* buffer, std::int32_t size) override {
    if (!buffer || size <= 0) return 0;
    ssize_t got;
    do {
      got = ::read(Fd, buffer, static_cast<std::size_t>(size));
    } while (got < 0 && errno == EINTR);
    return got > 0 ? static_cast<std::int32_t>(got) : 0;
  }
  std::int32_t ADR_CALL write(const void* buffer, std::int32_t size) override {
    if (!buffer || size <= 0) return 0;
    ssize_t put;
    do {
      put = ::write(Fd, buffer, static_cast<std::size_t>(size));
    } while (put < 0 && errno == EINTR);
    return put > 0 ? static_cast<std::int32_t>(put) : 0;
  }
  std::int32_t ADR_CALL seek(std::int32_t position, std::int32_t mode) override {
    int whence = mode == BEGIN     ? SEEK_SET
                 : mode == CURRENT ? SEEK_CUR
                 : mode == END     ? SEEK_END
                                   : -1;
    if (whence < 0) return 0;
    off_t here = lseek(Fd, 0, SEEK_CUR);
    off_t target = lseek(Fd, position, whence);
    if (target < 0) return 0;
    if (target > kMaxPosition) {  // beyond what tell() can report
      lseek(Fd, here, SEEK_SET);
      return 0;
    }
    return 1;
  }
  std::int32_t ADR_CALL tell() override {
    off_t here = lseek(Fd, 0, SEEK_CUR);
    return here < 0 || here > kMaxPosition ? -1 : static_cast<std::int32_t>(here);
  }

 private:
  int Fd;
};

class TMemoryFile final : public TRefCounted<adr::File> {
 public:
  explicit TMemoryFile(std::vector<std::uint8_t> bytes) : Bytes(std::move(bytes)) {}

  std::int32_t ADR_CALL read(void* buffer, std::int32_t size) override {
    if (!buffer || size <= 0 || Position >= Bytes.size()) return 0;
    std::size_t n = std::min(static_cast<std::size_t>(size), Bytes.size() - Position);
    std::memcpy(buffer, Bytes.data() + Position, n);
    Position += n;
    return static_cast<std::int32_t>(n);
  }
  std::int32_t ADR_CALL write(const void* buffer, std::int32_t size) override {
    if (!buffer || size <= 0) return 0;
    std::size_t n = static_cast<std::size_t>(size);
    if (Position + n > static_cast<std::size_t>(kMaxPosition)) return 0;
    if (Position + n > Bytes.size()) Bytes.resize(Position + n);
    std::memcpy(Bytes.data() + Position, buffer, n);
    Position += n;
    return size;
  }
  std::int32_t ADR_CALL seek(std::int32_t position, std::int32_t mode) override {
    std::int64_t base = mode == BEGIN     ? 0
                        : mode == CURRENT ? static_cast<std::int64_t>(Position)
                        : mode == END     ? static_cast<std::int64_t>(Bytes.size())
                                          : -1;
    if (base < 0) return 0;
    std::int64_t target = base + position;
    if (target < 0 || target > kMaxPosition) return 0;
    Position = static_cast<std::size_t>(target);
    return 1;
  }
  std::int32_t ADR_CALL tell() override { return static_cast<std::int32_t>(Position); }

 private:
  std::vector<std::uint8_t> Bytes;
  std::size_t Position = 0;
};

}  // namespace

adr::File* OpenDiskFile(const char* name, bool writeable) {
  if (!name || !*name) return nullptr;
  int flags = (writeable ? O_RDWR | O_CREAT : O_RDONLY) | O_CLOEXEC | O_NONBLOCK;
  int fd = open(name, flags, 0666);
  if (fd < 0) return nullptr;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return nullptr;
  }
  int fl = fcntl(fd, F_GETFL);
  if (fl >= 0) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  return new TDiskFile(fd);
}

adr::File* CreateMemoryFile(const void* buffer, std::int32_t size) {
  if (size < 0 || (size > 0 && !buffer)) return nullptr;
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  return new TMemoryFile(std::vector<std::uint8_t>(bytes, bytes + size));
}

}  // namespace adr_impl
