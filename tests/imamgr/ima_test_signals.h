// Test signals for the compressor library, and the measure of how well a codec kept them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ima_block_codec.h"

namespace ima_test {

enum class TSignal {
  Silence,
  Sine,
  FullScaleSine,
  FullScaleSquare,
  Noise,
  Clicks,
  Music,
  QuietMusic
};

struct TSignalShape {
  std::string Name;
  TSignal Kind;
  double Frequency;  // Hz, for the periodic kinds
  int Rate;          // Hz
};

// frames frames of channels interleaved channels; the channels differ (phase, seed).
std::vector<std::int16_t> MakeSignal(const TSignalShape& shape, int frames, int channels);

// Signal to noise ratio in dB of decoded against original; +infinity when they are equal.
double SnrDb(const std::vector<std::int16_t>& original, const std::vector<std::int16_t>& decoded);

// Every block of blocks decoded with the reference decoder (or the rule given), one after
// another.
std::vector<std::int16_t> DecodeAll(const imamgr::TIMABlockLayout& layout,
                                    const std::vector<std::uint8_t>& blocks,
                                    imamgr::TIMADecodeRule rule = imamgr::TIMADecodeRule::ShiftAdd);

imamgr::TIMABlockLayout Layout(int block_bytes, int channels);

}  // namespace ima_test
