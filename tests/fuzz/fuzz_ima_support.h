// Shared by the compressor fuzz targets: the block shape taken from the input's first bytes, a
// handle of the exported interface for it, and the failure report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "ima_block_codec.h"
#include "imamgr_abi.h"

namespace xapack_fuzz {

[[noreturn]] inline void FailIMA(const char* what, long long a, long long b) {
  std::fprintf(stderr, "compressor check failed: %s (%lld vs %lld)\n", what, a, b);
  std::abort();
}

// Three bytes of shape: channels 1..8 and a block size up to 4 KiB + 255, so that both legal and
// illegal layouts are tried. False when the input is too short or the layout is refused.
inline bool TakeLayout(const std::uint8_t*& data, std::size_t& size,
                       imamgr::TIMABlockLayout& layout, std::int32_t& block_bytes,
                       std::int32_t& channels) {
  if (size < 3) return false;
  channels = 1 + data[0] % imamgr::kIMAMaxChannels;
  block_bytes = (data[1] | (data[2] << 8)) % (4096 + 256);
  data += 3;
  size -= 3;
  bool made = imamgr::MakeIMABlockLayout(block_bytes, channels, layout);
  bool legal = block_bytes >= 8 * channels && block_bytes % (4 * channels) == 0;
  if (made != legal) FailIMA("layout accepted exactly when legal", made, legal);
  return made;
}

// A handle of the exported interface, released at the end of the scope.
class THandle {
 public:
  THandle(std::int32_t block_bytes, std::int32_t channels)
      : Value(GetIMAManager(block_bytes, 0, channels, &kIMAManagerGuid)) {
    if (Value < 0) FailIMA("GetIMAManager takes a legal layout", Value, block_bytes);
  }
  ~THandle() {
    if (ReleaseIMAManager(Value) != 0) FailIMA("ReleaseIMAManager", Value, 0);
  }
  THandle(const THandle&) = delete;
  THandle& operator=(const THandle&) = delete;
  std::int32_t Get() const { return Value; }

 private:
  std::int32_t Value;
};

}  // namespace xapack_fuzz
