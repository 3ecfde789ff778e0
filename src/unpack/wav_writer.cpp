/*
 * Builds WAV headers in memory, one little-endian field after another, for stereo PCM or stereo
 * IMA ADPCM data. Each of the two builders tests its values before it lets StartRiff test the
 * total size and clear the caller's vector, so a false result leaves that vector as it was. The
 * 'data' chunk's header goes in last, because the track's bytes must follow it directly.
 */
#include "unpack/wav_writer.h"

#include <limits>

#include "common/byte_order.h"

namespace {

constexpr std::int64_t kUInt32Max = std::numeric_limits<std::uint32_t>::max();
constexpr std::int32_t kChannels = 2;

// Keeps only the low 16 bits of value, so a caller must have checked its range. The block size is
// held to 0xFFFF below, which also keeps the frames per block within 65528.
void Put16(std::vector<std::uint8_t>& out, std::uint32_t value) {
  out.resize(out.size() + 2);
  WriteLittleEndian16(&out[out.size() - 2], static_cast<std::uint16_t>(value));
}

void Put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  out.resize(out.size() + 4);
  WriteLittleEndian32(&out[out.size() - 4], value);
}

void PutTag(std::vector<std::uint8_t>& out, const char (&tag)[5]) {
  // Stops before the array's fifth element, the string's terminating zero, which has no place in a
  // chunk tag.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(tag[i]));
}

// RIFF's size counts everything after its own 8 bytes; chunks is the bytes of every chunk
// before 'data', with their own headers.
bool StartRiff(std::int64_t chunks, std::int64_t data_bytes, std::vector<std::uint8_t>& header) {
  // The 4 is the "WAVE" tag and the 8 the 'data' chunk's own header: 1000 bytes of PCM, with 24
  // bytes of chunks before them, give 1036.
  const std::int64_t riff_size = 4 + chunks + 8 + data_bytes;
  if (data_bytes < 0 || riff_size > kUInt32Max) return false;
  header.clear();
  PutTag(header, "RIFF");
  Put32(header, static_cast<std::uint32_t>(riff_size));
  PutTag(header, "WAVE");
  return true;
}

void PutDataChunkHeader(std::int64_t data_bytes, std::vector<std::uint8_t>& header) {
  PutTag(header, "data");
  Put32(header, static_cast<std::uint32_t>(data_bytes));
}

}  // namespace

std::int32_t ImaAdpcmFramesPerBlock(std::int32_t block_align, std::int32_t channels) {
  // With 2048-byte stereo blocks: (2048 - 8) * 2 / 2 + 1 = 2041 frames.
  return (block_align - 4 * channels) * 2 / channels + 1;
}

bool MakePcmWavHeader(std::int32_t rate, std::int64_t data_bytes,
                      std::vector<std::uint8_t>& header) {
  constexpr std::int32_t kFrameBytes = kChannels * 2;
  const std::int64_t byte_rate = static_cast<std::int64_t>(rate) * kFrameBytes;
  if (rate <= 0 || rate > kPcmWavMaxRate) return false;
  if (!StartRiff(8 + 16, data_bytes, header)) return false;
  PutTag(header, "fmt ");
  Put32(header, 16);
  Put16(header, kWavFormatPcm);
  Put16(header, kChannels);
  Put32(header, static_cast<std::uint32_t>(rate));
  Put32(header, static_cast<std::uint32_t>(byte_rate));
  Put16(header, kFrameBytes);
  Put16(header, 16);
  PutDataChunkHeader(data_bytes, header);
  return true;
}

bool MakeImaAdpcmWavHeader(std::int32_t rate, std::int32_t block_align, std::int64_t blocks,
                           std::vector<std::uint8_t>& header) {
  // A stereo block of 8 bytes would be channel headers alone, and one above 0xFFFF would not fit
  // the 16-bit block size field.
  if (rate <= 0 || block_align <= 4 * kChannels || block_align > 0xFFFF || blocks < 0) {
    return false;
  }
  const std::int32_t frames_per_block = ImaAdpcmFramesPerBlock(block_align, kChannels);
  const std::int64_t frames = blocks * frames_per_block;
  const std::int64_t data_bytes = blocks * block_align;
  // The average rate as players expect it: whole blocks' bytes per second, rounded down.
  const std::int64_t byte_rate = static_cast<std::int64_t>(rate) * block_align / frames_per_block;
  if (frames > kUInt32Max || byte_rate > kUInt32Max) return false;
  // A 'fmt ' chunk of 20 bytes and a 'fact' chunk of 4, each with its 8-byte header; these sizes
  // must match what is written below.
  if (!StartRiff((8 + 20) + (8 + 4), data_bytes, header)) return false;
  PutTag(header, "fmt ");
  Put32(header, 20);
  Put16(header, kWavFormatImaAdpcm);
  Put16(header, kChannels);
  Put32(header, static_cast<std::uint32_t>(rate));
  Put32(header, static_cast<std::uint32_t>(byte_rate));
  Put16(header, static_cast<std::uint32_t>(block_align));
  Put16(header, 4);  // bits per sample
  Put16(header, 2);  // bytes of the extension that follows
  Put16(header, static_cast<std::uint32_t>(frames_per_block));
  PutTag(header, "fact");
  Put32(header, 4);
  Put32(header, static_cast<std::uint32_t>(frames));
  PutDataChunkHeader(data_bytes, header);
  return true;
}
