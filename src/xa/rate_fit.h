// The rate fit: a compressed track's header rate is a whole multiple of the compressor's samples
// per block (b), so that the data rate the header gives counts whole blocks a second.
#pragma once

#include <cstdint>

// The whole multiple of samples_per_block nearest to rate, a tie going to the even multiple.
// The quotient is taken in extended precision. samples_per_block must be at least 1.
std::int32_t FitSampleRate(std::int32_t rate, std::int32_t samples_per_block);
// The lowest rate that fits to samples_per_block rather than to 0.
std::int32_t LowestCompressibleRate(std::int32_t samples_per_block);
// The distortion of the warning, in percent: (fitted / rate - 1) x 100.
long double RateDistortionPercent(std::int32_t fitted_rate, std::int32_t rate);
