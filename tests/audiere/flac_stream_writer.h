// Native FLAC streams put together field by field, for what no encoder writes: frames numbered by
// their first sample in any order, frames of another width or channel count than the stream's,
// STREAMINFO blocks with impossible or missing fields. Every frame is stored verbatim (the samples
// as they are), with its header's CRC-8 and the frame's CRC-16, so libFLAC takes it as sound.
#pragma once

#include <cstdint>
#include <vector>

namespace audiere_test {

struct TFlacStreamInfo {
  std::int32_t Rate = 44100;
  std::int32_t Channels = 2;
  std::int32_t Bits = 16;
  std::uint64_t Total = 0;  // 0: not given
};

struct TFlacFrame {
  std::uint64_t Start = 0;  // the number of its first sample
  std::int32_t Channels = 2;
  std::int32_t Bits = 16;  // 8, 12, 16, 20, 24 or 32 are named in the header, others come from
                           // STREAMINFO
  std::int32_t Rate = 44100;
  std::vector<std::int32_t> Samples;  // interleaved, right-aligned at Bits
};

// A metadata block: its 4-byte header (last-block flag, type, length) and body.
std::vector<std::uint8_t> FlacMetadataBlock(int type, bool last,
                                            const std::vector<std::uint8_t>& body);
// A STREAMINFO block, its block sizes given as variable (16 to 65535).
std::vector<std::uint8_t> FlacStreamInfoBlock(const TFlacStreamInfo& info, bool last);
// One frame of the variable-blocksize kind (its header numbers its first sample).
std::vector<std::uint8_t> FlacFrameBytes(const TFlacFrame& frame);

// "fLaC", one STREAMINFO (the last block) and the frames.
std::vector<std::uint8_t> FlacStream(const TFlacStreamInfo& info,
                                     const std::vector<TFlacFrame>& frames);
// The signal cut into frames of blocksize frames (the last one shorter), numbered from first.
std::vector<TFlacFrame> FlacFrames(const TFlacStreamInfo& info,
                                   const std::vector<std::int32_t>& samples, int blocksize,
                                   std::uint64_t first = 0);

}  // namespace audiere_test
