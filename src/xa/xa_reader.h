// Reading an XA file back: its header from bytes, the header's description, and the checks of a
// file against the layout that xapack writes. Pure functions over the header's fields, the
// file's length and its bytes (through a reader), so that they run the same under test, under
// the fuzzer and in xaunpack.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "xa/xa_header.h"

inline constexpr std::int32_t kXABytesPerFrame = 4;
inline constexpr std::int32_t kXAMaxStepIndex = 88;

// The ten fields from the first kXAHeaderBytes bytes, little-endian whatever the host's order.
XAHeader ParseXAHeader(const std::array<std::uint8_t, kXAHeaderBytes>& bytes);

// Where a track lies, as the header gives it. Track 1 is present unless Track1Offset and
// Track1Size are both 0.
struct TXATrackRegion {
  bool Present = false;
  std::int64_t Offset = 0;
  std::int64_t Size = 0;
  std::int64_t End() const { return Offset + Size; }
};

// What the checks found out about the layout, for the steps that read the tracks.
struct TXALayout {
  bool FormatKnown = false;  // Compressed is 0 or 1
  bool Compressed = false;
  std::array<TXATrackRegion, 2> Tracks;
  // Every offset and size is sound and every present track lies whole in the file: the
  // content checks and the track writers may read the regions.
  bool Readable = false;
  std::int64_t FileSize = 0;
  // Bytes after the end of the last track's data (the file ends there as xapack writes it).
  std::int64_t TrailingBytes = 0;
};

// Frames a track of size bytes holds: whole frames of raw data, whole blocks of compressed
// data; -1 when the size or the format gives none.
std::int64_t XATrackFrames(const XAHeader& header, std::int64_t size);

// The description: one line per field, in words and in numbers. decimal_separator is used for
// the durations.
std::vector<std::string> DescribeXAHeader(const XAHeader& header,
                                          std::string_view decimal_separator);

// The header's checks against the file's length: one "Error: " line for each problem, none
// for a sound header; a problem that makes later checks meaningless stops them, so that one
// fault gives one line. Fills layout.
std::vector<std::string> CheckXAHeader(const XAHeader& header, std::int64_t file_size,
                                       TXALayout& layout);

// Reads size bytes at offset of the file into data; false when that fails.
using TXAReadAt = std::function<bool(std::int64_t offset, std::uint8_t* data, std::size_t size)>;

// The checks of the bytes, for a layout that CheckXAHeader found readable: zero bytes between
// the header and each track, and sane block headers in compressed tracks (step index 0..88,
// reserved byte 0). Adds one "Error: " line for each problem to problems. False only when a
// read failed.
bool CheckXAContent(const TXALayout& layout, const TXAReadAt& read_at,
                    std::vector<std::string>& problems);
