/*
 * Implements the adr::File interface twice: over a native file on disk and over a growable block
 * of bytes in memory. Both keep to positions that a 32-bit tell() can report and give 0 for
 * refused or failed reads, writes and seeks. The factories at the end check their input and return
 * null rather than an object that cannot be used.
 */
#include "files.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "native_file.h"
#include "ref_counted.h"

namespace adr_impl {
namespace {

// 2^31 - 1, the largest position the interface's 32-bit values can carry.
constexpr std::int64_t kMaxPosition = std::numeric_limits<std::int32_t>::max();

class TDiskFile final : public TRefCounted<adr::File> {
 public:
  explicit TDiskFile(std::unique_ptr<TNativeFile> file) : File(std::move(file)) {}

  std::int32_t ADR_CALL read(void* buffer, std::int32_t size) override {
    if (!buffer || size <= 0) return 0;
    std::int64_t got = File->Read(buffer, static_cast<std::size_t>(size));
    // The end of the file and a failed read both come out as 0, as the interface has no separate
    // error value.
    return got > 0 ? static_cast<std::int32_t>(got) : 0;
  }
  std::int32_t ADR_CALL write(const void* buffer, std::int32_t size) override {
    if (!buffer || size <= 0) return 0;
    std::int64_t put = File->Write(buffer, static_cast<std::size_t>(size));
    return put > 0 ? static_cast<std::int32_t>(put) : 0;
  }
  std::int32_t ADR_CALL seek(std::int32_t position, std::int32_t mode) override {
    if (mode != BEGIN && mode != CURRENT && mode != END) return 0;
    TNativeSeek from = mode == BEGIN     ? TNativeSeek::Begin
                       : mode == CURRENT ? TNativeSeek::Current
                                         : TNativeSeek::End;
    // Remembered before moving, because the target of a seek from the current place or the end is
    // known only once the native seek has been done.
    std::int64_t here = File->Seek(0, TNativeSeek::Current);
    std::int64_t target = File->Seek(position, from);
    if (target < 0) return 0;
    if (target > kMaxPosition) {  // beyond what tell() can report
      File->Seek(here, TNativeSeek::Begin);
      return 0;
    }
    return 1;
  }
  std::int32_t ADR_CALL tell() override {
    // A seek by zero from the current place moves nothing and gives the position.
    std::int64_t here = File->Seek(0, TNativeSeek::Current);
    return here < 0 || here > kMaxPosition ? -1 : static_cast<std::int32_t>(here);
  }

 private:
  std::unique_ptr<TNativeFile> File;
};

class TMemoryFile final : public TRefCounted<adr::File> {
 public:
  explicit TMemoryFile(std::vector<std::uint8_t> bytes) : Bytes(std::move(bytes)) {}

  std::int32_t ADR_CALL read(void* buffer, std::int32_t size) override {
    // A seek may leave Position beyond the last byte. This check also keeps the unsigned
    // subtraction below from wrapping round.
    if (!buffer || size <= 0 || Position >= Bytes.size()) return 0;
    std::size_t n = std::min(static_cast<std::size_t>(size), Bytes.size() - Position);
    std::memcpy(buffer, Bytes.data() + Position, n);
    Position += n;
    return static_cast<std::int32_t>(n);
  }
  std::int32_t ADR_CALL write(const void* buffer, std::int32_t size) override {
    if (!buffer || size <= 0) return 0;
    std::size_t n = static_cast<std::size_t>(size);
    // A write that would pass the limit is refused whole, leaving the bytes and the position as
    // they were.
    if (Position + n > static_cast<std::size_t>(kMaxPosition)) return 0;
    // Writing after a seek past the end fills the gap with zeros: with 10 bytes held, 5 bytes
    // written at 20 make 25, and bytes 10 to 19 are zero.
    if (Position + n > Bytes.size()) Bytes.resize(Position + n);
    std::memcpy(Bytes.data() + Position, buffer, n);
    Position += n;
    return size;
  }
  std::int32_t ADR_CALL seek(std::int32_t position, std::int32_t mode) override {
    // An unknown mode gives -1, which no valid base can be.
    std::int64_t base = mode == BEGIN     ? 0
                        : mode == CURRENT ? static_cast<std::int64_t>(Position)
                        : mode == END     ? static_cast<std::int64_t>(Bytes.size())
                                          : -1;
    if (base < 0) return 0;
    // Added in 64 bits, so it cannot overflow. With 10 bytes held, END and -4 lead to 6.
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
  auto file = std::make_unique<TNativeFile>(name, writeable);
  // A failed open is caught here, so TDiskFile can use its file without checking it.
  if (!file->IsOpen()) return nullptr;
  return new TDiskFile(std::move(file));
}

adr::File* CreateMemoryFile(const void* buffer, std::int32_t size) {
  if (size < 0 || (size > 0 && !buffer)) return nullptr;
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  // The bytes are copied, so the caller may free or change its buffer afterwards, and writes to
  // the file do not reach it.
  return new TMemoryFile(std::vector<std::uint8_t>(bytes, bytes + size));
}

}  // namespace adr_impl
