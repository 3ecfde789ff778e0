// Small helpers the decoding tests share.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "audiere_abi.h"

namespace audiere_test {

struct TDecoded {
  std::int32_t Channels = 0, Rate = 0, Format = -1, Length = -1;
  std::vector<std::uint8_t> Bytes;  // everything reading delivered, in the reported format
  std::int64_t FramesRead = 0;
};

// Reads a source to its end in uneven pieces, so that piece boundaries are exercised.
inline TDecoded ReadAll(adr::SampleSource* source) {
  TDecoded d;
  source->getFormat(&d.Channels, &d.Rate, &d.Format);
  d.Length = source->getLength();
  std::int32_t frame_bytes = d.Channels * AdrGetSampleSize(d.Format);
  std::vector<std::uint8_t> piece(static_cast<std::size_t>(frame_bytes) * 5000);
  for (int turn = 0;; ++turn) {
    std::int32_t want = turn % 2 ? 4999 : 1237;
    std::int32_t got = source->read(want, piece.data());
    if (got <= 0) break;
    d.FramesRead += got;
    d.Bytes.insert(d.Bytes.end(), piece.begin(), piece.begin() + got * frame_bytes);
  }
  return d;
}

inline std::vector<std::int16_t> AsS16(const TDecoded& d) {
  std::vector<std::int16_t> s(d.Bytes.size() / 2);
  if (!s.empty()) std::memcpy(s.data(), d.Bytes.data(), s.size() * 2);
  return s;
}

}  // namespace audiere_test
