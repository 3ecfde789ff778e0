// XA files built byte by byte for the reader's tests: sound ones with the layout xapack writes,
// and a table of damaged ones, each with the one error line that it must give.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace xa_files {

// The header's ten fields, in their order.
struct TFields {
  std::uint32_t Magic = 0x92783465;
  std::int32_t FixedValue = 2;
  std::int32_t SampleRate = 44100;
  std::int32_t Compressed = 0;
  std::int32_t Track0Offset = 2048;
  std::int32_t Track1Offset = 0;
  std::int32_t Track0Size = 0;
  std::int32_t Track1Size = 0;
  std::int32_t DataRate = 44100 * 8;
  std::int32_t BlockSize = 0;
};

// A file as xapack lays it out: header, zero bytes, track 0 at Track0Offset, track 1 at
// Track1Offset, ending after the last track's data (fields give the offsets; the tracks' bytes
// are placed there and the gaps left zero).
std::vector<std::uint8_t> Build(const TFields& fields, const std::vector<std::uint8_t>& track0,
                                const std::vector<std::uint8_t>& track1 = {});
void PutField(std::vector<std::uint8_t>& file, int index, std::uint32_t value);

// Raw tracks: the bytes of frames 16-bit stereo frames of a test signal.
std::vector<std::uint8_t> RawTrack(std::size_t frames, std::uint32_t seed);
// Compressed tracks: blocks 2048-byte IMA ADPCM blocks with sane headers (step index 0..88,
// reserved byte 0) and arbitrary codes.
std::vector<std::uint8_t> CompressedTrack(std::size_t blocks, std::uint32_t seed);

// Sound files: two raw tracks of 1000 and 777 frames (Track1Offset 6144, 9252 bytes), and two
// compressed tracks of 2 and 1 blocks at 44902 Hz (Track1Offset 6144, 8192 bytes).
std::vector<std::uint8_t> SoundRawPair();
std::vector<std::uint8_t> SoundCompressedPair();

struct TDamaged {
  std::string Name;
  std::vector<std::uint8_t> Bytes;
  std::string Error;  // the whole error line
};
// Every header field out of range, overlapping offsets, truncated tracks, nonzero gaps and
// broken block headers; each file has exactly one fault.
std::vector<TDamaged> DamagedFiles();
// Test names show the case's name, not its bytes.
inline void PrintTo(const TDamaged& damaged, std::ostream* out) {
  *out << damaged.Name;
}

}  // namespace xa_files
