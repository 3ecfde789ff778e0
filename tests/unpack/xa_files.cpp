/*
 * Builds XA files in memory for the reader's tests, both sound ones and ones with a single fault.
 * Field values and generated track bytes meet in Build, which sizes the file, writes the ten
 * header fields and drops each track at its offset. The damaged table starts from those sound
 * files and either swaps in a changed header, cuts the end off or overwrites one byte, so the rest
 * stays valid. Track bytes come from a seeded generator, which makes every run produce the same
 * files. The expected error lines hold offsets worked out from the sound layouts, so changing a
 * size or offset there means changing those texts too.
 */
#include "xa_files.h"

#include <algorithm>

namespace xa_files {

namespace {

// A linear congruential step that wraps modulo 2^32. The low eight bits are dropped because they
// repeat quickly: with an odd multiplier and an odd increment, bit 0 of the state just alternates.
// Callers keep only a byte or a remainder, so they would see that pattern.
std::uint32_t NextRandom(std::uint32_t& state) {
  state = state * 1664525u + 1013904223u;
  return state >> 8;
}

// Track #0 is 1000 frames of 4 bytes and ends at 2048 + 4000 = 6048; the next 2048-byte boundary
// is 6144, which leaves a gap of 96 zero bytes. Track #1 is 777 * 4 = 3108 bytes and ends at 9252.
TFields RawPairFields() {
  TFields fields;
  fields.Track0Size = 4000;
  fields.Track1Offset = 6144;
  fields.Track1Size = 3108;
  return fields;
}

TFields CompressedPairFields() {
  TFields fields;
  fields.SampleRate = 44902;
  fields.Compressed = 1;
  fields.BlockSize = 2048;
  // 44902 / 4082 is exactly 11, so the rate follows SampleRate / 4082 * 8192 = 90112 with no
  // rounding.
  fields.DataRate = 11 * 8192;
  fields.Track0Size = 4096;
  // Two blocks from 2048 end at 6144, itself a boundary, so unlike the raw pair this one has no
  // gap between the tracks.
  fields.Track1Offset = 6144;
  fields.Track1Size = 2048;
  return fields;
}

// Only the 40 header bytes are replaced. The track data and the length of 9252 bytes stay those of
// the sound file, so the changed header disagrees with otherwise good contents. Being a plain
// function pointer, change accepts only lambdas without captures.
std::vector<std::uint8_t> RawPairWith(void (*change)(TFields&)) {
  TFields fields = RawPairFields();
  change(fields);
  std::vector<std::uint8_t> file = SoundRawPair();
  std::vector<std::uint8_t> header = Build(fields, {});
  std::copy(header.begin(), header.begin() + 40, file.begin());
  return file;
}

std::vector<std::uint8_t> CompressedPairWith(void (*change)(TFields&)) {
  TFields fields = CompressedPairFields();
  change(fields);
  std::vector<std::uint8_t> file = SoundCompressedPair();
  std::vector<std::uint8_t> header = Build(fields, {});
  std::copy(header.begin(), header.begin() + 40, file.begin());
  return file;
}

// Takes the file by value, so the caller's copy, such as one_raw_track, keeps its full length.
std::vector<std::uint8_t> Cut(std::vector<std::uint8_t> file, std::size_t size) {
  file.resize(size);
  return file;
}

std::vector<std::uint8_t> WithByte(std::vector<std::uint8_t> file, std::size_t at,
                                   std::uint8_t value) {
  file[at] = value;
  return file;
}

}  // namespace

// Writes the low byte first whatever the host's byte order: 0x92783465 becomes 65 34 78 92. The
// index counts fields, not bytes, so field 5 fills bytes 20 to 23, and the file must already reach
// that far.
void PutField(std::vector<std::uint8_t>& file, int index, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    file[static_cast<std::size_t>(index * 4 + i)] = static_cast<std::uint8_t>(value >> (8 * i));
  }
}

std::vector<std::uint8_t> Build(const TFields& fields, const std::vector<std::uint8_t>& track0,
                                const std::vector<std::uint8_t>& track1) {
  // The header always fits, and an empty track does not lengthen the file even when its offset
  // lies further on. Lengths come from the vectors, not from Track0Size and Track1Size, so a
  // header may claim more or less than is there.
  std::size_t end = 40;
  if (!track0.empty())
    end = std::max(end, static_cast<std::size_t>(fields.Track0Offset) + track0.size());
  if (!track1.empty())
    end = std::max(end, static_cast<std::size_t>(fields.Track1Offset) + track1.size());
  std::vector<std::uint8_t> file(end, 0);
  // This order is the order in the file. The casts keep the bits of negative values, so an offset
  // of -2048 is stored as 0xFFFFF800.
  const std::uint32_t values[] = {fields.Magic,
                                  static_cast<std::uint32_t>(fields.FixedValue),
                                  static_cast<std::uint32_t>(fields.SampleRate),
                                  static_cast<std::uint32_t>(fields.Compressed),
                                  static_cast<std::uint32_t>(fields.Track0Offset),
                                  static_cast<std::uint32_t>(fields.Track1Offset),
                                  static_cast<std::uint32_t>(fields.Track0Size),
                                  static_cast<std::uint32_t>(fields.Track1Size),
                                  static_cast<std::uint32_t>(fields.DataRate),
                                  static_cast<std::uint32_t>(fields.BlockSize)};
  for (int i = 0; i < 10; ++i) PutField(file, i, values[i]);
  std::copy(track0.begin(), track0.end(), file.begin() + fields.Track0Offset);
  std::copy(track1.begin(), track1.end(), file.begin() + fields.Track1Offset);
  return file;
}

std::vector<std::uint8_t> RawTrack(std::size_t frames, std::uint32_t seed) {
  std::vector<std::uint8_t> bytes(frames * 4);
  std::uint32_t state = seed;
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(NextRandom(state));
  return bytes;
}

std::vector<std::uint8_t> CompressedTrack(std::size_t blocks, std::uint32_t seed) {
  std::vector<std::uint8_t> bytes(blocks * 2048);
  std::uint32_t state = seed;
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(NextRandom(state));
  // The headers are set after the random fill, which would otherwise overwrite them. Each block
  // opens with 4 bytes for channel 0 and 4 for channel 1; byte 2 of each is the step index and
  // byte 3 is reserved.
  for (std::size_t block = 0; block < blocks; ++block) {
    for (std::size_t channel = 0; channel < 2; ++channel) {
      std::uint8_t* header = &bytes[block * 2048 + channel * 4];
      // The remainder is 0 to 88, the range of the IMA step table.
      header[2] = static_cast<std::uint8_t>(NextRandom(state) % 89);
      header[3] = 0;
    }
  }
  return bytes;
}

// The frame counts must match RawPairFields: 1000 * 4 = 4000 and 777 * 4 = 3108.
std::vector<std::uint8_t> SoundRawPair() {
  return Build(RawPairFields(), RawTrack(1000, 1), RawTrack(777, 2));
}

std::vector<std::uint8_t> SoundCompressedPair() {
  return Build(CompressedPairFields(), CompressedTrack(2, 3), CompressedTrack(1, 4));
}

// Each row gives a case name, the file and the exact line expected. The names become test names,
// so they must be unique and use only letters, digits and underscores.
std::vector<TDamaged> DamagedFiles() {
  std::vector<TDamaged> files;
  auto add = [&](std::string name, std::vector<std::uint8_t> bytes, std::string error) {
    files.push_back({std::move(name), std::move(bytes), std::move(error)});
  };
  // With Track1Offset left at 0 there is no second track, so the file is 6048 bytes long and a cut
  // at 5000 can only concern track #0.
  const std::vector<std::uint8_t> one_raw_track = [] {
    TFields fields;
    fields.Track0Size = 4000;
    return Build(fields, RawTrack(1000, 5));
  }();

  add("magic", RawPairWith([](TFields& f) { f.Magic = 0x12345678; }),
      "Error: Magic is 0x12345678, neither 0x92783465 (default) nor \"XA30\" (parallel).");
  // In file order these bytes spell "xa30", so the magic must match in case too.
  add("magic_lower_case", RawPairWith([](TFields& f) { f.Magic = 0x30336178; }),
      "Error: Magic is 0x30336178, neither 0x92783465 (default) nor \"XA30\" (parallel).");
  add("fixed_value", RawPairWith([](TFields& f) { f.FixedValue = 3; }),
      "Error: FixedValue is 3, not 2.");
  add("sample_rate_zero", RawPairWith([](TFields& f) { f.SampleRate = 0; }),
      "Error: SampleRate is 0 Hz, not a positive rate.");
  add("sample_rate_negative", RawPairWith([](TFields& f) { f.SampleRate = -44100; }),
      "Error: SampleRate is -44100 Hz, not a positive rate.");
  add("compressed", RawPairWith([](TFields& f) { f.Compressed = 2; }),
      "Error: Compressed is 2, neither 0 (raw PCM) nor 1 (IMA ADPCM).");
  add("block_size_raw", RawPairWith([](TFields& f) { f.BlockSize = 2048; }),
      "Error: BlockSize is 2048; raw data has 0.");
  add("block_size_compressed", CompressedPairWith([](TFields& f) { f.BlockSize = 1024; }),
      "Error: BlockSize is 1024; compressed data has 2048.");
  // 176400 is the true byte rate of 16-bit stereo at 44100 Hz; the field is expected to hold twice
  // that.
  add("data_rate_raw", RawPairWith([](TFields& f) { f.DataRate = 44100 * 4; }),
      "Error: DataRate is 176400; for raw data at 44100 Hz it is 352800 (SampleRate * 8).");
  add("data_rate_compressed", CompressedPairWith([](TFields& f) { f.DataRate = 352816; }),
      "Error: DataRate is 352816; for compressed data at 44902 Hz it is 90112 "
      "(SampleRate / 4082 * 8192).");
  // From 4000 the track would also run to 8000, past the start of track #1 at 6144, yet only the
  // boundary line is expected.
  add("track0_offset_off_boundary", RawPairWith([](TFields& f) { f.Track0Offset = 4000; }),
      "Error: Track #0 starts at 4000, not on a 2048-byte boundary.");
  // 0 and -2048 are both multiples of 2048, so these two cases reach the lower limit and not the
  // boundary rule.
  add("track0_offset_zero", RawPairWith([](TFields& f) { f.Track0Offset = 0; }),
      "Error: Track #0 starts at 0, before byte 2048 where track data begins.");
  add("track0_offset_negative", RawPairWith([](TFields& f) { f.Track0Offset = -2048; }),
      "Error: Track #0 starts at -2048, before byte 2048 where track data begins.");
  add("track0_size_negative", RawPairWith([](TFields& f) { f.Track0Size = -4; }),
      "Error: Track #0 has a negative size, -4 bytes.");
  add("track0_size_part_frame", RawPairWith([](TFields& f) { f.Track0Size = 3999; }),
      "Error: Track #0 is 3999 bytes, not whole frames of 4 bytes (16-bit stereo).");
  add("track0_size_part_block", CompressedPairWith([](TFields& f) { f.Track0Size = 4000; }),
      "Error: Track #0 is 4000 bytes, not whole IMA ADPCM blocks of 2048 bytes.");
  add("track1_offset_off_boundary", RawPairWith([](TFields& f) { f.Track1Offset = 7000; }),
      "Error: Track #1 starts at 7000, not on a 2048-byte boundary.");
  add("track1_size_negative", RawPairWith([](TFields& f) { f.Track1Size = -3108; }),
      "Error: Track #1 has a negative size, -3108 bytes.");
  add("track1_size_without_offset", RawPairWith([](TFields& f) { f.Track1Offset = 0; }),
      "Error: Track1Size is 3108, but Track1Offset 0 says that there is no track #1.");
  add("overlap_by_offset", RawPairWith([](TFields& f) { f.Track1Offset = 4096; }),
      "Error: Track #1 starts at 4096, before track #0 ends at 6048.");
  // 4200 bytes are 1050 whole frames, so the size itself is acceptable and only the end, 2048 +
  // 4200 = 6248, is wrong.
  add("overlap_by_size", RawPairWith([](TFields& f) { f.Track0Size = 4200; }),
      "Error: Track #1 starts at 6144, before track #0 ends at 6248.");
  add("overlap_before_track0", RawPairWith([](TFields& f) {
        f.Track0Offset = 4096;
        f.Track1Offset = 2048;
      }),
      "Error: Track #1 starts at 2048, before track #0 ends at 8096.");
  add("truncated_track0", Cut(one_raw_track, 5000),
      "Error: The file ends at byte 5000, inside track #0 (bytes 2048 to 6048).");
  add("truncated_track0_of_two", Cut(SoundRawPair(), 3000),
      "Error: The file ends at byte 3000, inside track #0 (bytes 2048 to 6048).");
  add("truncated_in_gap", Cut(SoundRawPair(), 6100),
      "Error: The file ends at byte 6100, before track #1 (bytes 6144 to 9252).");
  add("truncated_track1", Cut(SoundRawPair(), 9248),
      "Error: The file ends at byte 9248, inside track #1 (bytes 6144 to 9252).");
  add("truncated_to_header", Cut(SoundRawPair(), 40),
      "Error: The file ends at byte 40, before track #0 (bytes 2048 to 6048).");
  // 3112 is 778 whole frames, one more than the file holds, so only the end of the file can
  // object.
  add("track1_size_past_end", RawPairWith([](TFields& f) { f.Track1Size = 3112; }),
      "Error: The file ends at byte 9252, inside track #1 (bytes 6144 to 9256).");
  add("compressed_truncated", Cut(SoundCompressedPair(), 8190),
      "Error: The file ends at byte 8190, inside track #1 (bytes 6144 to 8192).");
  // Byte 40 is the first after the header and 2047 the last before track #0, so this case and the
  // next test both ends of the gap.
  add("gap_after_header", WithByte(SoundRawPair(), 40, 0x01),
      "Error: Byte 40, between the header and track #0, is 0x01, not zero.");
  add("gap_before_track0", WithByte(SoundRawPair(), 2047, 0xFF),
      "Error: Byte 2047, between the header and track #0, is 0xFF, not zero.");
  add("gap_between_tracks", WithByte(SoundRawPair(), 6100, 0x5A),
      "Error: Byte 6100, between track #0 and track #1, is 0x5A, not zero.");
  // The sum is track #0's start, one block, channel 1's header and its step index byte: 4102. 89
  // is the smallest value out of range.
  add("step_index_89", WithByte(SoundCompressedPair(), 2048 + 2048 + 4 + 2, 89),
      "Error: Track #0 has a step index above 88 in 1 block(s); the first is block #1 at byte "
      "4096, channel 1: 89.");
  add("step_index_255_in_track1", WithByte(SoundCompressedPair(), 6144 + 2, 255),
      "Error: Track #1 has a step index above 88 in 1 block(s); the first is block #0 at byte "
      "6144, channel 0: 255.");
  add("reserved_byte", WithByte(SoundCompressedPair(), 2048 + 3, 1),
      "Error: Track #0 has a nonzero reserved byte in 1 block(s); the first is block #0 at byte "
      "2048, channel 0: 1.");
  return files;
}

}  // namespace xa_files
