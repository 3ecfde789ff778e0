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
  std::int64_t FramesRead = 0;      // delivered: the frames the position moved past
  std::int64_t FramesDecoded = 0;   // what read counted: the delivered frames less filled ones
  std::int32_t FilledFrames = -1, FirstFilledFrame = -2;  // AdrGetSourceDamage at the end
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
    std::int32_t before = source->getPosition();
    std::int32_t got = source->read(want, piece.data());
    std::int32_t moved = source->getPosition() - before;
    if (moved <= 0) break;
    d.FramesRead += moved;
    d.FramesDecoded += got;
    d.Bytes.insert(d.Bytes.end(), piece.begin(), piece.begin() + moved * frame_bytes);
  }
  AdrGetSourceDamage(source, &d.FilledFrames, &d.FirstFilledFrame);
  return d;
}

inline std::vector<std::int16_t> AsS16(const TDecoded& d) {
  std::vector<std::int16_t> s(d.Bytes.size() / 2);
  if (!s.empty()) std::memcpy(s.data(), d.Bytes.data(), s.size() * 2);
  return s;
}

}  // namespace audiere_test
