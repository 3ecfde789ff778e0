// Sizes of the sample formats and the conversions the backends share.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "audiere_abi.h"

namespace adr_impl {

// Bytes in one sample, 0 for a value that is no SampleFormat.
inline std::int32_t SampleSize(std::int32_t format) {
  switch (format) {
    case adr::SF_U8:
      return 1;
    case adr::SF_S16:
      return 2;
    case adr::SF_S24:
      return 3;
    case adr::SF_S32:
      return 4;
    case adr::SF_F32:
      return 4;
    case adr::SF_F64:
      return 8;
    default:
      return 0;
  }
}

// Scaled float to 16-bit: rounded to nearest, clamped (loud lossy peaks must never wrap).
inline std::int16_t FloatToS16(float value, float scale) {
  float scaled = value * scale;
  // Branch-free clamp (NaN goes to the low end), then half away from zero, as lround, without
  // the library call, so that the loops vectorise.
  scaled = scaled > -32768.0f ? scaled : -32768.0f;
  scaled = scaled < 32767.0f ? scaled : 32767.0f;
  return static_cast<std::int16_t>(scaled + std::copysign(0.5f, scaled));
}

inline void FloatsToS16(const float* in, std::int16_t* out, std::size_t count, float scale) {
  for (std::size_t i = 0; i < count; ++i) out[i] = FloatToS16(in[i], scale);
}

// libsndfile's int samples are left-aligned 32-bit: keep the top 24 bits, little-endian.
inline void IntsToS24(const std::int32_t* in, std::uint8_t* out, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    std::uint32_t v = static_cast<std::uint32_t>(in[i]) >> 8;
    out[3 * i] = static_cast<std::uint8_t>(v);
    out[3 * i + 1] = static_cast<std::uint8_t>(v >> 8);
    out[3 * i + 2] = static_cast<std::uint8_t>(v >> 16);
  }
}

inline void IntsToU8(const std::int32_t* in, std::uint8_t* out, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    out[i] = static_cast<std::uint8_t>((static_cast<std::uint32_t>(in[i]) >> 24) ^ 0x80u);
  }
}

}  // namespace adr_impl
