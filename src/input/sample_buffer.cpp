/*
 * Manages the buffer's storage with the C allocator, so that it can be resized in place and
 * released by free.
 */
#include "input/sample_buffer.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/platform.h"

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
    data_ = static_cast<std::uint8_t*>(platform::AllocateZeroed(length));
    if (data_ == nullptr) throw std::bad_alloc();
    length_ = length;
    return;
  }
  auto* resized = static_cast<std::uint8_t*>(std::realloc(data_, length));
  if (resized == nullptr) throw std::bad_alloc();
  // Only the added tail needs clearing: growing from 4 to 10 bytes zeroes bytes 4 to 9.
  if (length > length_) std::memset(resized + length_, 0, length - length_);
  data_ = resized;
  length_ = length;
}
