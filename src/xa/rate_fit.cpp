#include "xa/rate_fit.h"

#include <cmath>

namespace {

// Nearest integer with ties to even, independent of the floating-point rounding mode in force.
long double RoundHalfEven(long double value) {
  long double lower = std::floor(value);
  long double fraction = value - lower;  // exact: lower and value share their exponent range
  if (fraction > 0.5L) return lower + 1;
  if (fraction < 0.5L) return lower;
  return std::fmod(lower, 2.0L) == 0 ? lower : lower + 1;
}

}  // namespace

std::int32_t FitSampleRate(std::int32_t rate, std::int32_t samples_per_block) {
  long double quotient = static_cast<long double>(rate) / samples_per_block;
  auto multiple = static_cast<std::int64_t>(RoundHalfEven(quotient));
  // Rates near the 32-bit limit lie outside what the header can hold; wrap, never overflow.
  return static_cast<std::int32_t>(
      static_cast<std::uint32_t>(multiple * static_cast<std::int64_t>(samples_per_block)));
}

std::int32_t LowestCompressibleRate(std::int32_t samples_per_block) {
  // rate / b must exceed one half: exactly one half is a tie and goes to 0.
  return samples_per_block / 2 + 1;
}

long double RateDistortionPercent(std::int32_t fitted_rate, std::int32_t rate) {
  return (static_cast<long double>(fitted_rate) / rate - 1) * 100;
}
