// The compressor library's decoder on arbitrary block data: the block codec directly and the
// exported interface, which must agree, with the header rules the block format sets.
#include <algorithm>
#include <cstring>
#include <vector>

#include "fuzz_ima_support.h"

using xapack_fuzz::FailIMA;

// Decodes the blocks through the codec into direct, which then serves as the reference for
// IMADecompressBlock and IMADecompress.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  imamgr::TIMABlockLayout layout;
  std::int32_t block_bytes = 0, channels = 0;
  if (!xapack_fuzz::TakeLayout(data, size, layout, block_bytes, channels)) return 0;
  // The division rounds down, so a partial last block is left out: 100 bytes in blocks of 36 give
  // 2, and fewer than 36 give 0, which leaves the loops idle.
  const std::size_t blocks = size / static_cast<std::size_t>(block_bytes);
  const std::size_t block_samples = static_cast<std::size_t>(layout.SamplesPerBlock());
  // Each channel has a 4-byte header holding one sample, then 4-byte groups of eight 4-bit codes.
  // A 72-byte stereo block has 36 bytes per channel, so 1 + 8 * (32 / 4) = 65 frames.
  if (layout.FramesPerBlock != 1 + 8 * ((block_bytes / channels - 4) / 4)) {
    FailIMA("frames per block", layout.FramesPerBlock, block_bytes);
  }

  std::vector<std::int16_t> direct(blocks * block_samples);
  std::vector<std::uint8_t> clamped(static_cast<std::size_t>(block_bytes));
  std::vector<std::int16_t> clamped_out(block_samples);
  for (std::size_t b = 0; b < blocks; ++b) {
    const std::uint8_t* block = data + b * block_bytes;
    std::int16_t* out = direct.data() + b * block_samples;
    imamgr::DecodeIMABlock(layout, block, out);
    bool had_high_step = false;
    std::memcpy(clamped.data(), block, clamped.size());
    // The headers lie one after another, 4 bytes a channel: the sample, low byte first, then the
    // step index. Bytes 0xfe 0xff join to 65534, which the cast turns into -2.
    for (int c = 0; c < channels; ++c) {
      // The header sample is the block's first frame, exactly.
      auto header = static_cast<std::int16_t>(block[4 * c] | (block[4 * c + 1] << 8));
      if (out[c] != header) FailIMA("first frame is the header sample", out[c], header);
      // Only the copy is changed, because the decode of the unchanged block is what it is compared
      // with. 88 is the last index of the 89-entry IMA step table.
      if (clamped[4 * c + 2] > 88) {
        clamped[4 * c + 2] = 88;
        had_high_step = true;
      }
    }
    // A step index above 88 reads as 88.
    if (had_high_step) {
      imamgr::DecodeIMABlock(layout, clamped.data(), clamped_out.data());
      if (!std::equal(clamped_out.begin(), clamped_out.end(), out)) {
        FailIMA("a high step index decodes as 88", static_cast<long long>(b), 0);
      }
    }
  }

  xapack_fuzz::THandle handle(block_bytes, channels);
  if (IMAGetDecompBlockSize(handle.Get()) != static_cast<std::int32_t>(block_samples)) {
    FailIMA("decompressed block size", IMAGetDecompBlockSize(handle.Get()), block_samples);
  }
  std::vector<std::int16_t> one(block_samples);
  // At most the first four blocks go through the single-block call; IMADecompress below covers all
  // of them.
  for (std::size_t b = 0; b < blocks && b < 4; ++b) {
    if (IMADecompressBlock(handle.Get(), data + b * block_bytes, one.data()) != 0) {
      FailIMA("IMADecompressBlock", static_cast<long long>(b), 0);
    }
    if (!std::equal(one.begin(), one.end(), direct.begin() + b * block_samples)) {
      FailIMA("IMADecompressBlock equals the codec", static_cast<long long>(b), 0);
    }
  }
  // The whole buffer, a partial last block included: that block is dropped.
  if (IMALoadCodes(handle.Get(), data, static_cast<std::int32_t>(size)) != 0) {
    FailIMA("IMALoadCodes", static_cast<long long>(size), 0);
  }
  std::int32_t decompressed = IMAGetDecompressedSize(handle.Get());
  if (decompressed != static_cast<std::int32_t>(direct.size())) {
    FailIMA("IMAGetDecompressedSize", decompressed, static_cast<long long>(direct.size()));
  }
  if (IMAGetDecompSizeBySize(handle.Get(), static_cast<std::int32_t>(size)) != decompressed) {
    FailIMA("IMAGetDecompSizeBySize", IMAGetDecompSizeBySize(handle.Get(), size), decompressed);
  }
  // One sample more than the decoder may write, as a guard. With no whole block the vector still
  // has this one element, which must stay untouched.
  std::vector<std::int16_t> all(direct.size() + 1, 0x5a5a);
  if (IMADecompress(handle.Get(), all.data()) != 0) FailIMA("IMADecompress", 0, 0);
  if (!std::equal(direct.begin(), direct.end(), all.begin())) {
    FailIMA("IMADecompress equals the codec", 0, 0);
  }
  if (all.back() != 0x5a5a) FailIMA("IMADecompress writes past its size", all.back(), 0x5a5a);
  // The size is asked for only after the unload, when the handle must report 0.
  if (IMAUnloadCodes(handle.Get()) != 0 || IMAGetDecompressedSize(handle.Get()) != 0) {
    FailIMA("IMAUnloadCodes", 0, 0);
  }
  return 0;
}
