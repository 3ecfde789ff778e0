// Broken audio files made from good ones written by the real encoders: cut short at many
// points, header fields set to impossible values, bytes flipped.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace reliability {

// A good file of one format and the facts its header carries.
struct TBaseInput {
  std::string Format;
  std::vector<std::uint8_t> Bytes;
  int Channels = 0;
  int Rate = 0;
  int BytesPerSample = 0;
  std::int64_t Frames = 0;
};

struct TDamagedInput {
  std::string Name;  // what was done, for messages: "wav16 cut@44", "flac flip@120^5b"
  std::vector<std::uint8_t> Bytes;
};

// Names of the formats MakeBaseInput knows, in a fixed order.
std::vector<std::string> BaseFormats();

// Writes one good file of the format with the real encoder (scratch is a folder for the
// encoders that write files). Empty Bytes when the encoder failed. frames: the length, 0 for
// the short default of the damaged set (the module keeps its own song).
TBaseInput MakeBaseInput(const std::string& format, const std::filesystem::path& scratch,
                         std::int64_t frames = 0);

// The damaged set for one good file. density 1 is the size the test runs; larger values cut at
// more points and flip more bytes, for a one-off sweep.
std::vector<TDamagedInput> Damage(const TBaseInput& base, int density);

// Damage in the middle of a file, where a scratch or a bad download puts it: 600 bytes XORed
// with 0x5A, 2048 bytes zeroed, 2048 bytes dropped, at two fifths of the file; for Ogg each
// also with the page checksums mended, so that the damage reaches the codec.
std::vector<TDamagedInput> MiddleDamage(const TBaseInput& base);
// Where MiddleDamage puts its damage: the byte offset.
std::size_t MiddleDamageOffset(const TBaseInput& base);

// A module of 2 KB whose song lasts about ten minutes at 44100 Hz (over 100 MB of PCM): the
// test module with 32 orders at the slowest speed and tempo.
std::vector<std::uint8_t> LongModule();

// Recomputes the checksum of every whole Ogg page, so that damage inside a page reaches the
// decoder behind the container instead of being dropped by the page check.
void FixOggChecksums(std::vector<std::uint8_t>& bytes);

}  // namespace reliability
