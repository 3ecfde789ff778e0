/*
 * Builds FLAC data bit by bit without an encoder, so that fields can hold values an encoder would
 * refuse. FlacFrames cuts a signal into numbered frames, FlacFrameBytes serializes one of them,
 * and FlacStream puts the marker and a STREAMINFO block in front. TBitWriter collects the bits
 * below them. Checksums are taken over the bytes written so far, so fields must be written in
 * stream order, with each CRC after the data it covers.
 */
#include "flac_stream_writer.h"

#include <algorithm>

namespace audiere_test {
namespace {

// Bits written most significant first, as FLAC stores every field.
class TBitWriter {
 public:
  // Writes the low bits of value and ignores higher ones, so an oversized field is cut, not
  // rejected. A new byte starts at zero and only ones are set.
  void Put(std::uint64_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
      if (Used == 0) Bytes.push_back(0);
      if ((value >> i) & 1) Bytes.back() |= static_cast<std::uint8_t>(0x80 >> Used);
      Used = (Used + 1) % 8;
    }
  }
  // The rest of the current byte is already zero, so moving to the next byte pads it as FLAC
  // requires.
  void Align() { Used = 0; }
  std::vector<std::uint8_t> Bytes;

 private:
  int Used = 0;  // bits used of the last byte
};

// Polynomial 0x07, starting from 0, highest bit first, as FLAC defines it for frame headers.
std::uint8_t Crc8(const std::vector<std::uint8_t>& bytes) {
  std::uint8_t crc = 0;
  for (std::uint8_t b : bytes) {
    crc ^= b;
    for (int i = 0; i < 8; ++i)
      crc = static_cast<std::uint8_t>(crc & 0x80 ? (crc << 1) ^ 0x07 : crc << 1);
  }
  return crc;
}

// Polynomial 0x8005, also from 0 and highest bit first, for the whole frame.
std::uint16_t Crc16(const std::vector<std::uint8_t>& bytes) {
  std::uint16_t crc = 0;
  for (std::uint8_t b : bytes) {
    crc ^= static_cast<std::uint16_t>(b << 8);
    for (int i = 0; i < 8; ++i) {
      crc = static_cast<std::uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x8005 : crc << 1);
    }
  }
  return crc;
}

// The header's number in FLAC's extended UTF-8 form (up to 36 bits in 7 bytes).
void PutCodedNumber(TBitWriter& out, std::uint64_t value) {
  if (value < 0x80) {
    out.Put(value, 8);
    return;
  }
  // One continuation byte reaches up to 2047, and each further one adds 5 bits of range. 1024
  // takes one: the lead is 0xC0 | 16 = 0xD0, followed by 0x80.
  int continuation = 1;
  while (continuation < 6 && value >= (std::uint64_t{1} << (6 + 5 * continuation))) ++continuation;
  // A lead of continuation + 1 ones and a zero, then the top bits; 6 bits in each that follows.
  out.Put(((0xFFu << (7 - continuation)) & 0xFFu) | (value >> (6 * continuation)), 8);
  for (int i = continuation - 1; i >= 0; --i) out.Put(0x80 | ((value >> (6 * i)) & 0x3F), 8);
}

int SampleSizeCode(int bits) {
  switch (bits) {
    case 8:
      return 1;
    case 12:
      return 2;
    case 16:
      return 4;
    case 20:
      return 5;
    case 24:
      return 6;
    case 32:
      return 7;
    default:
      return 0;  // from STREAMINFO
  }
}

}  // namespace

std::vector<std::uint8_t> FlacMetadataBlock(int type, bool last,
                                            const std::vector<std::uint8_t>& body) {
  TBitWriter out;
  out.Put(last ? 1 : 0, 1);
  out.Put(static_cast<std::uint64_t>(type), 7);
  out.Put(body.size(), 24);
  // The header fills exactly 32 bits, so the body can be appended as whole bytes.
  out.Bytes.insert(out.Bytes.end(), body.begin(), body.end());
  return out.Bytes;
}

std::vector<std::uint8_t> FlacStreamInfoBlock(const TFlacStreamInfo& info, bool last) {
  TBitWriter body;
  body.Put(16, 16);     // smallest block
  body.Put(65535, 16);  // largest block
  body.Put(0, 24);      // frame sizes: not known
  body.Put(0, 24);
  body.Put(static_cast<std::uint64_t>(info.Rate), 20);
  body.Put(static_cast<std::uint64_t>(info.Channels - 1), 3);
  // Stored less one, as the channel count is: 16 bits are written as 15. The fields add up to 272
  // bits, the 34 bytes of a STREAMINFO body.
  body.Put(static_cast<std::uint64_t>(info.Bits - 1), 5);
  body.Put(info.Total, 36);
  body.Put(0, 64);  // no MD5 signature
  body.Put(0, 64);
  return FlacMetadataBlock(0, last, body.Bytes);
}

std::vector<std::uint8_t> FlacFrameBytes(const TFlacFrame& frame) {
  // Must come to 1 to 65536, since the header stores it less one in 16 bits.
  const std::size_t blocksize = frame.Samples.size() / static_cast<std::size_t>(frame.Channels);
  TBitWriter out;
  out.Put(0x3FFE, 14);  // sync
  out.Put(0, 1);
  out.Put(1, 1);  // variable blocksize: the header numbers the first sample
  out.Put(7, 4);  // blocksize - 1 in 16 bits after the number
  // A rate that does not fit 16 bits, such as 96000, is left to STREAMINFO.
  const bool rate_in_header = frame.Rate > 0 && frame.Rate <= 65535;
  out.Put(rate_in_header ? 13 : 0, 4);  // in Hz in 16 bits, or from STREAMINFO
  out.Put(static_cast<std::uint64_t>(frame.Channels - 1), 4);
  out.Put(static_cast<std::uint64_t>(SampleSizeCode(frame.Bits)), 3);
  out.Put(0, 1);
  PutCodedNumber(out, frame.Start);
  out.Put(blocksize - 1, 16);
  if (rate_in_header) out.Put(static_cast<std::uint64_t>(frame.Rate), 16);
  // The fields before this end on a byte boundary, so the CRC-8 covers the sync code through the
  // optional rate.
  out.Put(Crc8(out.Bytes), 8);
  for (int ch = 0; ch < frame.Channels; ++ch) {
    out.Put(0x02, 8);  // verbatim, no wasted bits
    for (std::size_t i = 0; i < blocksize; ++i) {
      const std::int32_t v = frame.Samples[i * static_cast<std::size_t>(frame.Channels) + ch];
      // The mask keeps the two's complement bits of the sample's width: -3 at 16 bits is 0xFFFD.
      // The 64-bit one keeps the shift defined at 32 bits.
      out.Put(static_cast<std::uint64_t>(static_cast<std::uint32_t>(v)) &
                  ((std::uint64_t{1} << frame.Bits) - 1),
              frame.Bits);
    }
  }
  // Samples of 12 or 20 bits can end inside a byte; the CRC-16 includes the padding and must start
  // on a whole byte.
  out.Align();
  out.Put(Crc16(out.Bytes), 16);
  return out.Bytes;
}

std::vector<std::uint8_t> FlacStream(const TFlacStreamInfo& info,
                                     const std::vector<TFlacFrame>& frames) {
  std::vector<std::uint8_t> bytes = {'f', 'L', 'a', 'C'};
  std::vector<std::uint8_t> block = FlacStreamInfoBlock(info, true);
  bytes.insert(bytes.end(), block.begin(), block.end());
  for (const TFlacFrame& frame : frames) {
    std::vector<std::uint8_t> f = FlacFrameBytes(frame);
    bytes.insert(bytes.end(), f.begin(), f.end());
  }
  return bytes;
}

std::vector<TFlacFrame> FlacFrames(const TFlacStreamInfo& info,
                                   const std::vector<std::int32_t>& samples, int blocksize,
                                   std::uint64_t first) {
  std::vector<TFlacFrame> frames;
  const std::size_t channels = static_cast<std::size_t>(info.Channels);
  const std::size_t total = samples.size() / channels;
  for (std::size_t at = 0; at < total; at += static_cast<std::size_t>(blocksize)) {
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(blocksize), total - at);
    TFlacFrame frame;
    // Numbers count sample frames, not values: blocks of 1024 from 1536 on are numbered 1536, 2560
    // and so forth.
    frame.Start = first + at;
    frame.Channels = info.Channels;
    frame.Bits = info.Bits;
    frame.Rate = info.Rate;
    frame.Samples.assign(samples.begin() + static_cast<std::ptrdiff_t>(at * channels),
                         samples.begin() + static_cast<std::ptrdiff_t>((at + n) * channels));
    frames.push_back(std::move(frame));
  }
  return frames;
}

}  // namespace audiere_test
