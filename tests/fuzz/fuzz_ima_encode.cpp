// The compressor library's encoder on arbitrary samples: both block encoders and the exported
// whole-track and one-block paths. What they write must decode, keep every channel's first
// sample exactly, and agree between the codec and the interface, and the search kernels (AVX2 and
// AVX-512, where the processor has them, and the portable one) must write the same bytes.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_ima_support.h"

using xapack_fuzz::FailIMA;

namespace {

constexpr std::int32_t kMaxSearchBlockBytes = 96;

// The header rules of an encoded block, and the first frame kept exactly.
void CheckEncoded(const imamgr::TIMABlockLayout& layout, const std::int16_t* samples,
                  const std::uint8_t* block, std::int16_t* decoded, const char* which) {
  imamgr::DecodeIMABlock(layout, block, decoded);
  for (int c = 0; c < layout.Channels; ++c) {
    if (block[4 * c + 2] > 88) FailIMA(which, block[4 * c + 2], 88);
    if (block[4 * c + 3] != 0) FailIMA(which, block[4 * c + 3], 0);
    if (decoded[c] != samples[c]) FailIMA(which, decoded[c], samples[c]);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Two threads, so that the track encoder's sharing out is fuzzed without taking every core.
  setenv("XAPACK_IMA_THREADS", "2", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  imamgr::TIMABlockLayout layout;
  std::int32_t block_bytes = 0, channels = 0;
  if (!xapack_fuzz::TakeLayout(data, size, layout, block_bytes, channels)) return 0;
  const std::size_t block_samples = static_cast<std::size_t>(layout.SamplesPerBlock());
  std::vector<std::int16_t> samples(size / 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<std::int16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  }
  // The search costs a few hundred microseconds a sample under the sanitizers, so it gets
  // short blocks and at most two of them; the greedy encoder takes every layout.
  const bool search = block_bytes <= kMaxSearchBlockBytes;
  const std::size_t max_blocks = search ? 2 : 16;
  if (samples.size() > max_blocks * block_samples) samples.resize(max_blocks * block_samples);
  const std::size_t blocks = (samples.size() + block_samples - 1) / block_samples;
  // The track's last block is padded with silence.
  std::vector<std::int16_t> padded(samples);
  padded.resize(blocks * block_samples, 0);

  imamgr::TIMAEncoderScratch scratch;
  imamgr::TIMAEncoderScratch portable;
  portable.Kernel = imamgr::TIMASearchKernel::Portable;
  const bool two_kernels = scratch.Kernel != portable.Kernel;
  // where the AVX-512 kernel is the fastest, the AVX2 one too
  imamgr::TIMAEncoderScratch avx2;
  avx2.Kernel = imamgr::TIMASearchKernel::AVX2;
  const bool three_kernels = scratch.Kernel == imamgr::TIMASearchKernel::AVX512 &&
                             imamgr::IMASearchKernelAvailable(avx2.Kernel);
  std::vector<std::uint8_t> encoded(blocks * block_bytes);
  std::vector<std::uint8_t> by_portable(static_cast<std::size_t>(block_bytes));
  std::vector<std::uint8_t> greedy(static_cast<std::size_t>(block_bytes));
  std::vector<std::int16_t> decoded(block_samples);
  for (std::size_t b = 0; b < blocks; ++b) {
    const std::int16_t* in = padded.data() + b * block_samples;
    imamgr::EncodeIMABlockGreedy(layout, in, greedy.data(), static_cast<int>(b % 89));
    CheckEncoded(layout, in, greedy.data(), decoded.data(), "greedy block");
    if (!search) continue;
    imamgr::EncodeIMABlock(layout, in, encoded.data() + b * block_bytes, scratch);
    CheckEncoded(layout, in, encoded.data() + b * block_bytes, decoded.data(), "search block");
    if (two_kernels) {
      imamgr::EncodeIMABlock(layout, in, by_portable.data(), portable);
      if (!std::equal(by_portable.begin(), by_portable.end(), encoded.begin() + b * block_bytes)) {
        FailIMA("the portable kernel gives the fastest kernel's bytes", 0, 0);
      }
    }
    if (three_kernels) {
      imamgr::EncodeIMABlock(layout, in, by_portable.data(), avx2);
      if (!std::equal(by_portable.begin(), by_portable.end(), encoded.begin() + b * block_bytes)) {
        FailIMA("the AVX2 kernel gives the AVX-512 kernel's bytes", 0, 0);
      }
    }
  }
  if (!search) return 0;

  xapack_fuzz::THandle handle(block_bytes, channels);
  std::vector<std::uint8_t> one(static_cast<std::size_t>(block_bytes));
  if (blocks > 0) {
    // The last block: the padded one when the samples end inside it.
    std::size_t last = blocks - 1;
    if (IMACompressBlock(handle.Get(), padded.data() + last * block_samples, one.data()) != 0) {
      FailIMA("IMACompressBlock", 0, 0);
    }
    if (!std::equal(one.begin(), one.end(), encoded.begin() + last * block_bytes)) {
      FailIMA("IMACompressBlock equals the codec", 0, 0);
    }
  }
  auto count = static_cast<std::int32_t>(samples.size());
  if (IMALoadSamples(handle.Get(), samples.data(), count) != 0) FailIMA("IMALoadSamples", count, 0);
  std::int32_t compressed = IMAGetCompressedSize(handle.Get());
  if (compressed != static_cast<std::int32_t>(encoded.size()) ||
      IMAGetCompSizeBySize(handle.Get(), count) != compressed) {
    FailIMA("IMAGetCompressedSize", compressed, static_cast<long long>(encoded.size()));
  }
  std::vector<std::uint8_t> track(encoded.size() + 1, 0xa5);
  if (IMACompress(handle.Get(), track.data()) != 0) FailIMA("IMACompress", 0, 0);
  if (!std::equal(encoded.begin(), encoded.end(), track.begin())) {
    FailIMA("IMACompress equals the codec block by block", 0, 0);
  }
  if (track.back() != 0xa5) FailIMA("IMACompress writes past its size", track.back(), 0xa5);
  if (IMAUnloadSamples(handle.Get()) != 0 || IMAGetCompressedSize(handle.Get()) != 0) {
    FailIMA("IMAUnloadSamples", 0, 0);
  }
  return 0;
}
