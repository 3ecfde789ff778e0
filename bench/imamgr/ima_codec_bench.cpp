// The block codec alone, on one 2048-byte stereo block of music-like signal: the search encoder
// with each of its kernels (0 portable, 1 AVX2 and 2 AVX-512 where the processor has them), the
// greedy baseline and the decoder.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "ima_block_codec.h"

namespace {

std::vector<std::int16_t> MusicLikeBlock(const imamgr::TIMABlockLayout& layout) {
  std::vector<std::int16_t> samples(static_cast<std::size_t>(layout.SamplesPerBlock()));
  // The fixed seed gives every benchmark in a run the same samples, so their times can be
  // compared.
  std::mt19937 rng(7);
  std::normal_distribution<double> noise(0.0, 600.0);
  for (int f = 0; f < layout.FramesPerBlock; ++f) {
    for (int c = 0; c < layout.Channels; ++c) {
      const double t = f / 44100.0;
      // Adding the channel number to the phase shifts the second channel by one radian, so the two
      // channels differ in more than their noise.
      const double v = 9000 * std::sin(2 * M_PI * 220 * t + c) +
                       4000 * std::sin(2 * M_PI * 1375 * t) + noise(rng);
      // Samples are interleaved by frame: with two channels, frame 3 of channel 1 lands at index
      // 7. The tones reach at most 13000 together, but the noise has no bound, so the sum is
      // clamped before it is narrowed.
      samples[static_cast<std::size_t>(f * layout.Channels + c)] =
          static_cast<std::int16_t>(std::lround(std::clamp(v, -32768.0, 32767.0)));
    }
  }
  return samples;
}

void BM_EncodeSearch(benchmark::State& state) {
  const auto kernel = static_cast<imamgr::TIMASearchKernel>(state.range(0));
  // Checked before any encoding, so a kernel that the processor lacks shows up as a skipped entry
  // and the other runs go on.
  if (!imamgr::IMASearchKernelAvailable(kernel)) {
    state.SkipWithError("kernel not available here");
    return;
  }
  imamgr::TIMABlockLayout layout;
  imamgr::MakeIMABlockLayout(2048, 2, layout);
  const auto samples = MusicLikeBlock(layout);
  std::vector<std::uint8_t> block(2048);
  // Made once outside the loop and handed to every call, so setting it up is not part of the
  // timing.
  imamgr::TIMAEncoderScratch scratch;
  scratch.Kernel = kernel;
  for (auto _ : state) {
    imamgr::EncodeIMABlock(layout, samples.data(), block.data(), scratch);
    benchmark::DoNotOptimize(block.data());
  }
  // Items are single samples over both channels, not frames; the other two benchmarks count the
  // same way, so their rates compare directly.
  state.SetItemsProcessed(state.iterations() * layout.SamplesPerBlock());
}
// Each Arg becomes state.range(0), the kernel number.
BENCHMARK(BM_EncodeSearch)->Arg(0)->Arg(1)->Arg(2);

void BM_EncodeGreedy(benchmark::State& state) {
  imamgr::TIMABlockLayout layout;
  imamgr::MakeIMABlockLayout(2048, 2, layout);
  const auto samples = MusicLikeBlock(layout);
  std::vector<std::uint8_t> block(2048);
  for (auto _ : state) {
    // Takes no scratch and no kernel, unlike the search encoder; the input and block size are the
    // same.
    imamgr::EncodeIMABlockGreedy(layout, samples.data(), block.data());
    benchmark::DoNotOptimize(block.data());
  }
  state.SetItemsProcessed(state.iterations() * layout.SamplesPerBlock());
}
BENCHMARK(BM_EncodeGreedy);

void BM_Decode(benchmark::State& state) {
  imamgr::TIMABlockLayout layout;
  imamgr::MakeIMABlockLayout(2048, 2, layout);
  const auto samples = MusicLikeBlock(layout);
  std::vector<std::uint8_t> block(2048);
  imamgr::TIMAEncoderScratch scratch;
  // Encoded once before the timed loop, so that the decoder works on a real block and only
  // decoding is measured.
  imamgr::EncodeIMABlock(layout, samples.data(), block.data(), scratch);
  std::vector<std::int16_t> out(samples.size());
  for (auto _ : state) {
    imamgr::DecodeIMABlock(layout, block.data(), out.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * layout.SamplesPerBlock());
}
BENCHMARK(BM_Decode);

}  // namespace

BENCHMARK_MAIN();
