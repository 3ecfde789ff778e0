#include "sample_buffer.h"

#include <cstdlib>
#include <cstring>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "console.h"

namespace {

// A whole track is tens or hundreds of MiB. In 4 KiB pages the first touch of each page costs
// more than the read that fills it; backed by 2 MiB pages the buffer is taken in a few dozen
// faults. Smaller buffers take the ordinary way.
constexpr std::size_t kLargeBuffer = 4u << 20;
constexpr std::size_t kHugePage = 2u << 20;

std::uint8_t* AllocateZeroed(std::size_t length) {
#if defined(__linux__)
  if (length >= kLargeBuffer) {
    void* memory = nullptr;
    if (posix_memalign(&memory, kHugePage, length) != 0) return nullptr;
    madvise(memory, length, MADV_HUGEPAGE);  // advice only: without it the buffer still works
    std::memset(memory, 0, length);
    return static_cast<std::uint8_t*>(memory);
  }
#endif
  return static_cast<std::uint8_t*>(std::calloc(length, 1));
}

}  // namespace

TBuffer::~TBuffer() {
  std::free(data_);
}

void TBuffer::SetLength(std::size_t length) {
  if (length == length_) return;
  if (length == 0) {
    std::free(data_);
    data_ = nullptr;
    length_ = 0;
    return;
  }
  if (data_ == nullptr) {
    data_ = AllocateZeroed(length);
    if (data_ == nullptr) FatalRunTimeError("out of memory");
    length_ = length;
    return;
  }
  auto* resized = static_cast<std::uint8_t*>(std::realloc(data_, length));
  if (resized == nullptr) FatalRunTimeError("out of memory");
  if (length > length_) std::memset(resized + length_, 0, length - length_);
  data_ = resized;
  length_ = length;
}
