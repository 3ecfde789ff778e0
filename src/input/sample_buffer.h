// `TBuffer`: one track's bytes, interleaved 16-bit samples after loading, compressed bytes after
// compression.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

// A byte array whose length is its byte count. Lengthening adds zero bytes, shortening keeps the
// leading bytes, and an empty buffer holds no storage.
class TBuffer {
 public:
  TBuffer() = default;
  TBuffer(const TBuffer&) = delete;
  TBuffer& operator=(const TBuffer&) = delete;
  ~TBuffer();

  std::uint8_t* Data() { return data_; }
  const std::uint8_t* Data() const { return data_; }
  std::size_t Length() const { return length_; }
  bool Empty() const { return length_ == 0; }

  // Exhausted memory throws std::bad_alloc, which ends the run (or a batch) from main with a
  // report on standard error, as every exhausted memory in the tool does.
  void SetLength(std::size_t length);
  // Drops the content and its storage.
  void Clear() { SetLength(0); }
  // Exchanges content and storage with other.
  void Swap(TBuffer& other) {
    std::swap(data_, other.data_);
    std::swap(length_, other.length_);
  }

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t length_ = 0;
};
