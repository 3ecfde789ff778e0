// Little-endian numbers in bytes, whatever the host's byte order: the XA header, WAV headers and
// the decoding library's samples all store theirs least significant byte first.
#pragma once

#include <cstdint>

inline std::uint16_t ReadLittleEndian16(const std::uint8_t* in) {
  return static_cast<std::uint16_t>(in[0] | in[1] << 8);
}

inline std::uint32_t ReadLittleEndian32(const std::uint8_t* in) {
  return static_cast<std::uint32_t>(in[0]) | static_cast<std::uint32_t>(in[1]) << 8 |
         static_cast<std::uint32_t>(in[2]) << 16 | static_cast<std::uint32_t>(in[3]) << 24;
}

inline std::uint64_t ReadLittleEndian64(const std::uint8_t* in) {
  return static_cast<std::uint64_t>(ReadLittleEndian32(in)) |
         static_cast<std::uint64_t>(ReadLittleEndian32(in + 4)) << 32;
}

inline void WriteLittleEndian16(std::uint8_t* out, std::uint16_t value) {
  out[0] = static_cast<std::uint8_t>(value);
  out[1] = static_cast<std::uint8_t>(value >> 8);
}

inline void WriteLittleEndian32(std::uint8_t* out, std::uint32_t value) {
  WriteLittleEndian16(out, static_cast<std::uint16_t>(value));
  WriteLittleEndian16(out + 2, static_cast<std::uint16_t>(value >> 16));
}
