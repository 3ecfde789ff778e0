// What every decoding fuzz target checks on a source that opened: a sane format, and reading
// from the start delivers exactly getLength() frames, also after a seek and after a reset.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "audiere_abi.h"

namespace xapack_fuzz {

// Reading stops here: a forged header may declare minutes of frames, and the count is only
// checked on what can be read within an iteration's time.
inline constexpr std::int32_t kMaxCheckedFrames = 1 << 20;
inline constexpr std::int32_t kChunkFrames = 4096;

[[noreturn]] inline void Fail(const char* what, long long a, long long b) {
  std::fprintf(stderr, "decoding check failed: %s (%lld vs %lld)\n", what, a, b);
  std::abort();
}

// Standard output is the tool's: a decoder that writes there breaks the tool's one line. It goes
// to an unnamed file, which must stay empty (libFuzzer itself writes to standard error).
inline void CaptureStandardOutput() {
  std::FILE* sink = std::tmpfile();
  if (!sink || dup2(fileno(sink), STDOUT_FILENO) < 0) Fail("capturing standard output", 0, 0);
}
inline void CheckNothingPrinted() {
  std::fflush(stdout);
  off_t printed = lseek(STDOUT_FILENO, 0, SEEK_END);
  if (printed > 0) Fail("bytes written to standard output", printed, 0);
}

// Reads from the current position to the end, at most limit frames; returns how many.
inline std::int64_t ReadToEnd(adr::SampleSource& source, std::int32_t frame_bytes,
                              std::int64_t limit) {
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(kChunkFrames) * frame_bytes);
  std::int64_t total = 0;
  while (total < limit) {
    // Frames filled with silence over damage are delivered but not in read's count.
    std::int32_t before = source.getPosition();
    std::int32_t got = source.read(kChunkFrames, buffer.data());
    std::int32_t moved = source.getPosition() - before;
    if (moved < 0 || moved > kChunkFrames) Fail("moved past more than asked", moved, kChunkFrames);
    if (got < 0 || got > moved) Fail("read counts more than it moved past", got, moved);
    if (moved == 0) break;
    total += moved;
  }
  return total;
}

// The damage report of a source read to its end: filled frames lie within it.
inline void CheckDamage(adr::SampleSource& source, std::int32_t length) {
  std::int32_t filled = -7, first = -7;
  if (!AdrGetSourceDamage(&source, &filled, &first)) Fail("a decoded source reports damage", 0, 0);
  if (filled < 0 || filled > length) Fail("filled frames within the length", filled, length);
  if ((filled == 0) != (first == -1))
    Fail("a first filled frame exactly when filled", filled, first);
  if (filled > 0 && (first < 0 || first > length - filled))
    Fail("first filled frame", first, length);
}

// Takes the reference the library left to the caller and gives it back at the end.
inline void CheckSource(adr::SampleSource* source) {
  if (!source) return;
  source->ref();
  std::int32_t channels = 0, rate = 0, format = -1;
  source->getFormat(&channels, &rate, &format);
  std::int32_t sample_bytes = AdrGetSampleSize(format);
  if (channels <= 0 || rate <= 0 || sample_bytes <= 0) Fail("format", channels, rate);
  std::int32_t frame_bytes = channels * sample_bytes;
  std::int32_t length = source->getLength();
  if (length < 0) Fail("an opened source has a length", length, 0);
  if (source->getPosition() != 0) Fail("starts at frame 0", source->getPosition(), 0);

  if (length <= kMaxCheckedFrames) {
    std::int64_t got = ReadToEnd(*source, frame_bytes, length + 1);
    if (got != length) Fail("frames read equal getLength()", got, length);
    if (source->getPosition() != length) Fail("position at the end", source->getPosition(), length);
    CheckDamage(*source, length);

    std::int32_t middle = length / 2;
    source->setPosition(middle);
    if (source->getPosition() != middle)
      Fail("position after a seek", source->getPosition(), middle);
    got = ReadToEnd(*source, frame_bytes, length + 1);
    if (got != length - middle) Fail("frames read after a seek", got, length - middle);

    source->reset();
    if (source->getPosition() != 0) Fail("position after reset", source->getPosition(), 0);
    got = ReadToEnd(*source, frame_bytes, length + 1);
    if (got != length) Fail("frames read after reset", got, length);
  } else {
    ReadToEnd(*source, frame_bytes, kMaxCheckedFrames);
  }
  source->unref();
}

}  // namespace xapack_fuzz
