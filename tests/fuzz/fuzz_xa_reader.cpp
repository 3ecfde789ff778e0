// The XA header reader, its description and both stages of the checks on any file, as xaunpack
// runs them. The checks must read only inside the file, give only one-line "Error: " texts,
// and accept exactly what lies where the layout says.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "xa/xa_reader.h"

namespace {

// The abort is what libFuzzer sees as a crash, so it keeps the input that broke the rule.
[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "XA reader check failed: %s\n", what);
  std::abort();
}

// With errors false only the one-line rule applies, since description lines carry no "Error: "
// prefix.
void CheckLines(const std::vector<std::string>& lines, bool errors) {
  for (const std::string& line : lines) {
    if (line.empty() || line.find_first_of("\r\n") != std::string::npos) Fail("not one line");
    if (errors && !line.starts_with("Error: ")) Fail("a problem without \"Error: \"");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < kXAHeaderBytes) return 0;
  std::array<std::uint8_t, kXAHeaderBytes> bytes{};
  std::memcpy(bytes.data(), data, bytes.size());
  const XAHeader header = ParseXAHeader(bytes);
  // Holds for arbitrary bytes, not only sound headers, so parsing must keep even field values that
  // the checks refuse later.
  if (SerializeXAHeader(header) != bytes) Fail("the header does not serialize back");

  const std::vector<std::string> description = DescribeXAHeader(header, ".");
  if (description.size() != 8) Fail("not one line per field and track");
  CheckLines(description, false);

  const auto file_size = static_cast<std::int64_t>(size);
  TXALayout layout;
  std::vector<std::string> problems = CheckXAHeader(header, file_size, layout);
  const TXAReadAt read_at = [&](std::int64_t offset, std::uint8_t* out, std::size_t length) {
    // The offset is tested first, so file_size - offset cannot be negative. In a 5000-byte file a
    // read at 4096 may take up to 904 bytes, and one at 5000 only zero.
    if (offset < 0 || offset > file_size ||
        static_cast<std::int64_t>(length) > file_size - offset) {
      Fail("a read outside the file");
    }
    std::memcpy(out, data + offset, length);
    return true;
  };
  // read_at either aborts or returns true, so a false result here cannot stem from a failed read.
  if (!CheckXAContent(layout, read_at, problems)) Fail("a read failed");
  CheckLines(problems, true);

  if (layout.Readable) {
    const TXATrackRegion& track0 = layout.Tracks[0];
    const TXATrackRegion& track1 = layout.Tracks[1];
    for (const TXATrackRegion& track : layout.Tracks) {
      if (!track.Present) continue;
      if (track.Offset < 2048 || track.Offset % 2048 != 0 || track.Size < 0) Fail("a bad region");
      // Only a track with bytes must end inside the file; an empty one may have its offset past
      // the end.
      if (track.Size > 0 && track.End() > file_size) Fail("a track past the end");
    }
    // Track 1 may start exactly where track 0 ends.
    if (track1.Present && track1.Offset < track0.End()) Fail("overlapping tracks");
    if (layout.TrailingBytes < 0 || layout.TrailingBytes > file_size) Fail("trailing bytes");
  }
  if (problems.empty()) {
    // A sound file: every field as the layout has it, and the bytes between the regions zero.
    if (header.Magic != kXAMagicDefault && header.Magic != kXAMagicParallel) Fail("magic");
    if (header.FixedValue != 2 || header.SampleRate <= 0) Fail("fixed value or rate");
    if (!layout.Readable || !layout.FormatKnown) Fail("a sound file that cannot be read");
    if (header.BlockSize != (layout.Compressed ? 2048 : 0)) Fail("block size");
    const std::int64_t unit = layout.Compressed ? 2048 : 4;
    for (const TXATrackRegion& track : layout.Tracks) {
      if (track.Present && track.Size % unit != 0) Fail("a part of a frame or block");
    }
    // The file may end before track 0's offset, so the smaller of the two keeps data[i] inside the
    // input.
    const std::int64_t gap_end = std::min<std::int64_t>(layout.Tracks[0].Offset, file_size);
    for (std::int64_t i = kXAHeaderBytes; i < gap_end; ++i) {
      if (data[i] != 0) Fail("a nonzero byte before track 0");
    }
    if (layout.Compressed) {
      for (const TXATrackRegion& track : layout.Tracks) {
        if (!track.Present) continue;
        // Sizes are whole blocks and ends lie inside the file by the checks above, so at + 7 is
        // readable. Bytes 2 and 6 are the two channels' step indices, 3 and 7 the header bytes
        // that must be zero.
        for (std::int64_t at = track.Offset; at < track.End(); at += 2048) {
          if (data[at + 2] > 88 || data[at + 3] != 0 || data[at + 6] > 88 || data[at + 7] != 0) {
            Fail("a broken block header passed");
          }
        }
      }
    }
  }
  return 0;
}
