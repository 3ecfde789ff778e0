/*
 * Reads an XA file's header, describes it as text lines and checks the header and the content
 * against the format's rules. CheckXAHeader judges the fields and fills a TXALayout;
 * CheckXAContent then needs that layout to find the gaps and blocks it reads through the caller's
 * read_at. Broken rules are gathered as lines in problems, so one run can report several. A false
 * result from the content checks means that a read failed, not that the file breaks a rule.
 */
#include "xa/xa_reader.h"

#include <algorithm>
#include <utility>

#include "common/byte_order.h"
#include "common/console.h"
#include "common/decimal_format.h"

namespace {

// Content is read in pieces of this size, so that a track of any length takes little memory.
constexpr std::size_t kReadPiece = std::size_t{1} << 20;

// Either field being nonzero makes the track present. An empty track 1 therefore still counts
// through its offset, and a size without an offset is kept so that CheckXAHeader can report it.
TXATrackRegion Track1Region(const XAHeader& header) {
  TXATrackRegion region;
  region.Present = header.Track1Offset != 0 || header.Track1Size != 0;
  region.Offset = header.Track1Offset;
  region.Size = header.Track1Size;
  return region;
}

// The checks of one track's offset and size; true when the track can be placed.
bool CheckTrackRegion(int index, const TXATrackRegion& region, const TXALayout& layout,
                      std::vector<std::string>& problems) {
  bool placeable = true;
  // Offsets 0 and -2048 are multiples of 2048 and pass this test, so the next one has to catch
  // them. An offset gets at most one of the two messages.
  if (region.Offset % kXATrackAlignment != 0) {
    problems.push_back(
        FormatMessage("Error: Track #%d starts at %lld, not on a 2048-byte boundary.", index,
                      Wide(region.Offset)));
    placeable = false;
  } else if (region.Offset < kXATrack0Offset) {
    problems.push_back(
        FormatMessage("Error: Track #%d starts at %lld, before byte 2048 where track data begins.",
                      index, Wide(region.Offset)));
    placeable = false;
  }
  // A size is measured against blocks or frames only when the format is known; with an unknown
  // Compressed value, only a negative size is an error.
  if (region.Size < 0) {
    problems.push_back(FormatMessage("Error: Track #%d has a negative size, %lld bytes.", index,
                                     Wide(region.Size)));
    placeable = false;
  } else if (layout.FormatKnown && layout.Compressed && region.Size % kXACompressedBlockSize != 0) {
    problems.push_back(
        FormatMessage("Error: Track #%d is %lld bytes, not whole IMA ADPCM blocks of 2048 bytes.",
                      index, Wide(region.Size)));
    placeable = false;
  } else if (layout.FormatKnown && !layout.Compressed && region.Size % kXABytesPerFrame != 0) {
    problems.push_back(FormatMessage(
        "Error: Track #%d is %lld bytes, not whole frames of 4 bytes (16-bit stereo).", index,
        Wide(region.Size)));
    placeable = false;
  }
  return placeable;
}

// The first nonzero byte in [from, to) of the file, or -1; false when a read failed.
bool FindNonzeroByte(const TXAReadAt& read_at, std::int64_t from, std::int64_t to,
                     std::int64_t& found, std::uint8_t& value) {
  // An empty or reversed range skips the loop: nothing is read, found stays -1 and the result is
  // true. value is set only when a byte is found.
  found = -1;
  std::vector<std::uint8_t> piece;
  for (std::int64_t at = from; at < to;) {
    const auto length = static_cast<std::size_t>(std::min<std::int64_t>(to - at, kReadPiece));
    piece.resize(length);
    if (!read_at(at, piece.data(), length)) return false;
    auto nonzero = std::find_if(piece.begin(), piece.end(), [](std::uint8_t b) { return b != 0; });
    if (nonzero != piece.end()) {
      // Turns the index within the piece into a position in the file: index 3 of a piece read from
      // byte 40 is byte 43.
      found = at + (nonzero - piece.begin());
      value = *nonzero;
      return true;
    }
    at += static_cast<std::int64_t>(length);
  }
  return true;
}

// Reports just the first stray byte of the gap, however many there are, and still returns true
// then; false is kept for a failed read.
bool CheckGap(const TXAReadAt& read_at, std::int64_t from, std::int64_t to, const char* between,
              std::vector<std::string>& problems) {
  std::int64_t found = -1;
  std::uint8_t value = 0;
  if (!FindNonzeroByte(read_at, from, to, found, value)) return false;
  if (found >= 0) {
    problems.push_back(FormatMessage("Error: Byte %lld, between %s, is 0x%02X, not zero.",
                                     Wide(found), between, static_cast<unsigned>(value)));
  }
  return true;
}

// The first block header field that breaks its rule, and how many blocks do.
struct TBlockFault {
  std::int64_t Blocks = 0;
  std::int64_t FirstBlock = -1;
  int Channel = 0;
  int Value = 0;

  void Note(std::int64_t block, int channel, int value) {
    // Compares the count before it is raised, so the details stay those of the first block noted
    // while Blocks goes on counting.
    if (Blocks++ == 0) {
      FirstBlock = block;
      Channel = channel;
      Value = value;
    }
  }
};

// Checks the 4-byte header that each channel has at the start of every block. Faults are counted
// over the whole track and reported at the end, so a damaged track adds at most two lines instead
// of one for each block. If a read fails, nothing found so far is reported.
bool CheckBlockHeaders(int index, const TXATrackRegion& region, const TXAReadAt& read_at,
                       std::vector<std::string>& problems) {
  const std::int64_t blocks = region.Size / kXACompressedBlockSize;
  TBlockFault step;
  TBlockFault reserved;
  std::vector<std::uint8_t> piece;
  // 1048576 / 2048 = 512 whole blocks, so no block header is ever split between two pieces. A
  // track of 1000 blocks is read as 512 and then 488.
  constexpr std::int64_t kBlocksPerPiece =
      static_cast<std::int64_t>(kReadPiece) / kXACompressedBlockSize;
  for (std::int64_t first = 0; first < blocks; first += kBlocksPerPiece) {
    const std::int64_t count = std::min(blocks - first, kBlocksPerPiece);
    piece.resize(static_cast<std::size_t>(count * kXACompressedBlockSize));
    if (!read_at(region.Offset + first * kXACompressedBlockSize, piece.data(), piece.size())) {
      return false;
    }
    for (std::int64_t i = 0; i < count; ++i) {
      const std::uint8_t* block = &piece[static_cast<std::size_t>(i * kXACompressedBlockSize)];
      // Reset for each block, so that a block with the same fault in both channels counts once,
      // under channel 0.
      bool step_bad = false;
      bool reserved_bad = false;
      for (int channel = 0; channel < kXAChannels; ++channel) {
        // Channel 0 has its step index at byte 2 and its reserved byte at byte 3, channel 1 at
        // bytes 6 and 7. The two bytes before them hold the channel's first sample, for which any
        // value is valid.
        const int step_index = block[channel * 4 + 2];
        const int reserved_byte = block[channel * 4 + 3];
        if (step_index > kXAMaxStepIndex && !step_bad) {
          step.Note(first + i, channel, step_index);
          step_bad = true;
        }
        if (reserved_byte != 0 && !reserved_bad) {
          reserved.Note(first + i, channel, reserved_byte);
          reserved_bad = true;
        }
      }
    }
  }
  // The byte given is where the block starts, not the faulty byte itself: block 3 of a track at
  // 2048 is reported at 2048 + 3 * 2048 = 8192.
  auto report = [&](const TBlockFault& fault, const char* what) {
    if (fault.Blocks == 0) return;
    problems.push_back(FormatMessage(
        "Error: Track #%d has %s in %lld block(s); the first is block #%lld at byte %lld, "
        "channel %d: %d.",
        index, what, Wide(fault.Blocks), Wide(fault.FirstBlock),
        Wide(region.Offset + fault.FirstBlock * kXACompressedBlockSize), fault.Channel,
        fault.Value));
  };
  report(step, "a step index above 88");
  report(reserved, "a nonzero reserved byte");
  return true;
}

std::string DescribeTrack(int index, const XAHeader& header, const TXATrackRegion& region,
                          std::string_view decimal_separator) {
  if (!region.Present) return FormatMessage("Track #%d: none", index);
  std::string line = FormatMessage("Track #%d: offset %lld, %lld bytes", index, Wide(region.Offset),
                                   Wide(region.Size));
  // Comes back as -1 for an unknown format or a negative size; the line then ends after the byte
  // count.
  const std::int64_t frames = XATrackFrames(header, region.Size);
  if (frames >= 0) {
    line += FormatMessage(", %lld frames", Wide(frames));
    // Keeps a header with a rate of 0 from causing a division by zero, and one with a negative
    // rate from showing a negative length.
    if (header.SampleRate > 0) {
      const long double seconds =
          static_cast<long double>(frames) / static_cast<long double>(header.SampleRate);
      line += ", " + FormatFixedTwoDecimals(seconds, decimal_separator) + " seconds";
    }
  }
  return line;
}

}  // namespace

// Accepts any 40 bytes and judges nothing, so that a bad header can still be described. The
// indices mirror the field order in SerializeXAHeader.
XAHeader ParseXAHeader(const std::array<std::uint8_t, kXAHeaderBytes>& bytes) {
  auto field = [&](int i) { return ReadLittleEndian32(&bytes[static_cast<std::size_t>(i) * 4]); };
  auto signed_field = [&](int i) { return static_cast<std::int32_t>(field(i)); };
  XAHeader header;
  header.Magic = field(0);
  header.FixedValue = signed_field(1);
  header.SampleRate = signed_field(2);
  header.Compressed = signed_field(3);
  header.Track0Offset = signed_field(4);
  header.Track1Offset = signed_field(5);
  header.Track0Size = signed_field(6);
  header.Track1Size = signed_field(7);
  header.DataRate = signed_field(8);
  header.BlockSize = signed_field(9);
  return header;
}

// Counts whole units only. The division must come before the multiplication: 5000 compressed bytes
// are 2 full blocks, hence 4082 frames, and the rest is dropped.
std::int64_t XATrackFrames(const XAHeader& header, std::int64_t size) {
  if (size < 0) return -1;
  if (header.Compressed == 0) return size / kXABytesPerFrame;
  if (header.Compressed == 1) return size / kXACompressedBlockSize * kXAFramesPerBlock;
  return -1;
}

// Works on unchecked fields, so unknown values are shown with their number and the word "unknown"
// rather than refused.
std::vector<std::string> DescribeXAHeader(const XAHeader& header,
                                          std::string_view decimal_separator) {
  std::vector<std::string> lines;
  const char* variant = "unknown";
  if (header.Magic == kXAMagicDefault) variant = "default variant";
  if (header.Magic == kXAMagicParallel) variant = "\"XA30\", parallel variant";
  lines.push_back(
      FormatMessage("Magic: 0x%08X (%s)", static_cast<unsigned>(header.Magic), variant));
  lines.push_back(FormatMessage("FixedValue: %d", header.FixedValue));
  lines.push_back(FormatMessage("SampleRate: %d Hz", header.SampleRate));
  const char* form = "unknown";
  if (header.Compressed == 0) form = "raw 16-bit stereo PCM";
  if (header.Compressed == 1) form = "IMA ADPCM";
  lines.push_back(FormatMessage("Compressed: %d (%s)", header.Compressed, form));
  if (header.Compressed == 1 && header.BlockSize == kXACompressedBlockSize) {
    lines.push_back(
        FormatMessage("BlockSize: %d (%d frames per block)", header.BlockSize, kXAFramesPerBlock));
  } else {
    lines.push_back(FormatMessage("BlockSize: %d", header.BlockSize));
  }
  // Track 0 is always described as present, even with offset and size 0; the header has no way to
  // say that it is missing.
  const TXATrackRegion track0{true, header.Track0Offset, header.Track0Size};
  lines.push_back(DescribeTrack(0, header, track0, decimal_separator));
  lines.push_back(DescribeTrack(1, header, Track1Region(header), decimal_separator));
  lines.push_back(FormatMessage("DataRate: %d", header.DataRate));
  return lines;
}

// The field checks are independent and all run; the placement checks after them build on each
// other and return early. On an early return layout still holds the format and the track regions,
// but Readable stays false.
std::vector<std::string> CheckXAHeader(const XAHeader& header, std::int64_t file_size,
                                       TXALayout& layout) {
  std::vector<std::string> problems;
  layout = TXALayout{};
  layout.FileSize = file_size;
  if (header.Magic != kXAMagicDefault && header.Magic != kXAMagicParallel) {
    problems.push_back(FormatMessage(
        "Error: Magic is 0x%08X, neither 0x92783465 (default) nor \"XA30\" (parallel).",
        static_cast<unsigned>(header.Magic)));
  }
  if (header.FixedValue != 2) {
    problems.push_back(FormatMessage("Error: FixedValue is %d, not 2.", header.FixedValue));
  }
  // A bad rate is reported once: DataRate is derived from it, so comparing that as well would add
  // a second error with the same cause.
  const bool rate_known = header.SampleRate > 0;
  if (!rate_known) {
    problems.push_back(
        FormatMessage("Error: SampleRate is %d Hz, not a positive rate.", header.SampleRate));
  }
  layout.FormatKnown = header.Compressed == 0 || header.Compressed == 1;
  layout.Compressed = header.Compressed == 1;
  if (!layout.FormatKnown) {
    problems.push_back(FormatMessage(
        "Error: Compressed is %d, neither 0 (raw PCM) nor 1 (IMA ADPCM).", header.Compressed));
  } else {
    const std::int32_t block_size = layout.Compressed ? kXACompressedBlockSize : 0;
    if (header.BlockSize != block_size) {
      problems.push_back(FormatMessage("Error: BlockSize is %d; %s data has %d.", header.BlockSize,
                                       layout.Compressed ? "compressed" : "raw", block_size));
    }
    // The expected value comes from the function that the header's writer uses for raw data: 44100
    // Hz raw gives 352800, and 44902 Hz compressed gives 11 * 8192 = 90112.
    const std::int32_t data_rate =
        XADataRate(header.SampleRate, layout.Compressed, kXASamplesPerBlock);
    if (rate_known && header.DataRate != data_rate) {
      const std::string rule =
          layout.Compressed
              ? FormatMessage("SampleRate / %d * %d", kXASamplesPerBlock, kXADataRateUnit)
              : std::string("SampleRate * 8");
      problems.push_back(FormatMessage("Error: DataRate is %d; for %s data at %d Hz it is %d (%s).",
                                       header.DataRate, layout.Compressed ? "compressed" : "raw",
                                       header.SampleRate, data_rate, rule.c_str()));
    }
  }

  TXATrackRegion& track0 = layout.Tracks[0];
  TXATrackRegion& track1 = layout.Tracks[1];
  track0 = TXATrackRegion{true, header.Track0Offset, header.Track0Size};
  track1 = Track1Region(header);
  bool placeable = CheckTrackRegion(0, track0, layout, problems);
  // Handled apart from CheckTrackRegion, which would describe offset 0 as a misplaced track
  // instead of a contradiction between two fields.
  if (track1.Present && track1.Offset == 0) {
    problems.push_back(FormatMessage(
        "Error: Track1Size is %lld, but Track1Offset 0 says that there is no track #1.",
        Wide(track1.Size)));
    placeable = false;
  } else if (track1.Present) {
    // The call stands before && placeable so that track 1's problems are listed even when track 0
    // has already failed.
    placeable = CheckTrackRegion(1, track1, layout, problems) && placeable;
  }
  // Compared only when both regions are sound. Touching is allowed: if track 0 ends at 6144, track
  // 1 may start at 6144 but not at 4096. This also settles that track 1 comes second, which the
  // gap check in CheckXAContent needs.
  if (placeable && track1.Present && track1.Offset < track0.End()) {
    problems.push_back(
        FormatMessage("Error: Track #1 starts at %lld, before track #0 ends at %lld.",
                      Wide(track1.Offset), Wide(track0.End())));
    placeable = false;
  }
  // Only placement stops the check here. A wrong Magic or DataRate does not, so a layout can be
  // Readable although problems is not empty.
  if (!placeable) return problems;

  // One line for a short file, at the first track it cuts: the tracks after it are cut too.
  std::int64_t end = static_cast<std::int64_t>(kXAHeaderBytes);
  for (int index = 0; index < 2; ++index) {
    const TXATrackRegion& track = layout.Tracks[static_cast<std::size_t>(index)];
    // An empty track has no bytes to lose, so its offset may lie beyond the end of the file.
    if (!track.Present || track.Size == 0) continue;
    if (track.End() > file_size) {
      problems.push_back(
          FormatMessage("Error: The file ends at byte %lld, %s track #%d (bytes %lld to %lld).",
                        Wide(file_size), track.Offset >= file_size ? "before" : "inside", index,
                        Wide(track.Offset), Wide(track.End())));
      return problems;
    }
    end = std::max(end, track.End());
  }
  layout.Readable = true;
  // In a 10000-byte file whose last track ends at 8192, 1808 bytes trail. The lower bound of 0
  // matters when both tracks are empty and the file is shorter than its 40-byte header.
  layout.TrailingBytes = std::max<std::int64_t>(0, file_size - end);
  return problems;
}

bool CheckXAContent(const TXALayout& layout, const TXAReadAt& read_at,
                    std::vector<std::string>& problems) {
  // Not a failed read, hence true: without a usable layout there is nothing to look at, and
  // CheckXAHeader has already listed the reason.
  if (!layout.Readable) return true;
  const TXATrackRegion& track0 = layout.Tracks[0];
  const TXATrackRegion& track1 = layout.Tracks[1];
  // Only what the file holds: an empty last track adds no bytes, so the file may end in a gap.
  auto held = [&](std::int64_t to) { return std::min(to, layout.FileSize); };
  // The gap starts right after the header, at byte 40; with track 0 at its usual 2048 that makes
  // 2008 bytes.
  if (!CheckGap(read_at, static_cast<std::int64_t>(kXAHeaderBytes), held(track0.Offset),
                "the header and track #0", problems)) {
    return false;
  }
  // When track 1 starts exactly where track 0 ends, the range is empty and nothing is read.
  if (track1.Present &&
      !CheckGap(read_at, track0.End(), held(track1.Offset), "track #0 and track #1", problems)) {
    return false;
  }
  // Raw samples may have any value, so only compressed tracks have content to check. An unknown
  // format also leaves Compressed false and is skipped.
  if (layout.Compressed) {
    for (int index = 0; index < 2; ++index) {
      const TXATrackRegion& track = layout.Tracks[static_cast<std::size_t>(index)];
      if (track.Present && !CheckBlockHeaders(index, track, read_at, problems)) return false;
    }
  }
  return true;
}
