/*
 * Builds repeatable 16-bit test signals and measures how much of them a codec preserves.
 * MakeSignal produces interleaved samples, DecodeAll turns encoded blocks back into the same
 * interleaved form, and SnrDb compares the two sample by sample. The functions share no state, so
 * a signal depends only on its arguments.
 */
#include "ima_test_signals.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

namespace ima_test {

std::vector<std::int16_t> MakeSignal(const TSignalShape& shape, int frames, int channels) {
  std::vector<std::int16_t> out(static_cast<std::size_t>(frames) *
                                static_cast<std::size_t>(channels));
  for (int c = 0; c < channels; ++c) {
    // Seeding afresh for each channel gives channels different noise, yet the same noise on each
    // call, however many channels are asked for.
    std::mt19937 rng(static_cast<unsigned>(11 + c));
    std::normal_distribution<double> gauss(0.0, 1.0);
    for (int f = 0; f < frames; ++f) {
      const double phase = 2 * M_PI * shape.Frequency * f / shape.Rate + 0.7 * c;
      double v = 0;
      switch (shape.Kind) {
        case TSignal::Silence:
          v = 0;
          break;
        case TSignal::Sine:
          v = 8000 * std::sin(phase);
          break;
        case TSignal::FullScaleSine:
          v = 32767 * std::sin(phase);
          break;
        case TSignal::FullScaleSquare:
          v = std::sin(phase) >= 0 ? 32767 : -32768;
          break;
        case TSignal::Noise:
          v = 6000 * gauss(rng);
          break;
        case TSignal::Clicks:
          // Three loud frames open each run of 500 (0 to 2, 500 to 502), in all channels at once.
          v = (f % 500) < 3 ? 30000 : 0;
          break;
        case TSignal::Music:
          v = 7000 * std::sin(phase) + 3000 * std::sin(3.01 * phase) + 300 * gauss(rng);
          break;
        case TSignal::QuietMusic:  // the same, 30 dB down: peaks near -40 dBFS
          v = (7000 * std::sin(phase) + 3000 * std::sin(3.01 * phase) + 300 * gauss(rng)) / 31.6;
          break;
      }
      // Clamping comes before the narrowing because the Gaussian term has no bound: a draw of 6
      // makes Noise 36000, stored as 32767.
      out[static_cast<std::size_t>(f * channels + c)] =
          static_cast<std::int16_t>(std::lround(std::clamp(v, -32768.0, 32767.0)));
    }
  }
  return out;
}

// decoded must hold at least as many samples as original; extra ones, such as a last block's
// padding, are ignored.
double SnrDb(const std::vector<std::int16_t>& original, const std::vector<std::int16_t>& decoded) {
  double signal = 0, noise = 0;
  for (std::size_t i = 0; i < original.size(); ++i) {
    const double x = original[i];
    const double e = x - decoded[i];
    signal += x * x;
    noise += e * e;
  }
  if (noise == 0) return std::numeric_limits<double>::infinity();
  // The floor of 1 keeps the logarithm finite for a silent original: signal 0 with noise 100 gives
  // -20 dB.
  return 10 * std::log10(std::max(signal, 1.0) / noise);
}

std::vector<std::int16_t> DecodeAll(const imamgr::TIMABlockLayout& layout,
                                    const std::vector<std::uint8_t>& blocks,
                                    imamgr::TIMADecodeRule rule) {
  const auto per_block = static_cast<std::size_t>(layout.SamplesPerBlock());
  // Division drops trailing bytes that don't fill a block: 5000 bytes in 2048-byte blocks decode
  // as 2.
  const std::size_t count = blocks.size() / static_cast<std::size_t>(layout.BlockBytes);
  std::vector<std::int16_t> out(count * per_block);
  for (std::size_t b = 0; b < count; ++b) {
    imamgr::DecodeIMABlock(layout, blocks.data() + b * static_cast<std::size_t>(layout.BlockBytes),
                           out.data() + b * per_block, rule);
  }
  return out;
}

imamgr::TIMABlockLayout Layout(int block_bytes, int channels) {
  imamgr::TIMABlockLayout layout;
  imamgr::MakeIMABlockLayout(block_bytes, channels, layout);
  return layout;
}

}  // namespace ima_test
