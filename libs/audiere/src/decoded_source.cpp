#include "decoded_source.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "sample_format.h"

namespace adr_impl {

TDecodedSource::TDecodedSource(std::int32_t channels, std::int32_t rate, std::int32_t format)
    : Channels(channels),
      Rate(rate),
      Format(format),
      BytesPerFrame(channels * SampleSize(format)) {}

void TDecodedSource::getFormat(std::int32_t* channel_count, std::int32_t* sample_rate,
                               std::int32_t* sample_format) {
  if (channel_count) *channel_count = Channels;
  if (sample_rate) *sample_rate = Rate;
  if (sample_format) *sample_format = Format;
}

std::int32_t TDecodedSource::read(std::int32_t frame_count, void* buffer) {
  if (frame_count <= 0 || !buffer) return 0;
  std::int32_t want = std::min(frame_count, Length - Position);
  if (want <= 0) return 0;
  if (!Rewinds()) Stream->ReadForwardOnly();
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::int32_t done = 0;
  while (done < want && !Exhausted) {
    std::int32_t got =
        DecodeFrames(want - done, out + static_cast<std::size_t>(done) * BytesPerFrame);
    if (got <= 0) {
      Exhausted = true;
      break;
    }
    done += std::min(got, want - done);
  }
  if (done < want) {
    std::memset(out + static_cast<std::size_t>(done) * BytesPerFrame,
                Format == adr::SF_U8 ? 0x80 : 0,
                static_cast<std::size_t>(want - done) * BytesPerFrame);
  }
  Position += want;
  // The last frame is out: what is left of bytes that cannot be read again goes back now.
  if (Position == Length && !Rewinds()) Stream->GiveBackAll();
  return want;
}

void TDecodedSource::reset() {
  setPosition(0);
}

void TDecodedSource::setPosition(std::int32_t position) {
  position = std::clamp(position, 0, Length);
  if (!Rewinds()) {
    MoveForwardOnly(position);
    return;
  }
  if (SeekDecoder(position)) {
    Position = position;
    Exhausted = false;
    return;
  }
  if (!RewindDecoder()) {
    Position = position;
    Exhausted = true;
    return;
  }
  Position = 0;
  Exhausted = false;
  std::int32_t chunk = ScratchFrames(Channels);
  std::vector<std::uint8_t> scratch(static_cast<std::size_t>(chunk) * BytesPerFrame);
  while (Position < position) {
    if (read(std::min(chunk, position - Position), scratch.data()) <= 0) break;
  }
}

void TDecodedSource::MoveForwardOnly(std::int32_t position) {
  if (position < Position) {
    // The frames before this one cannot be decoded again: nothing more is delivered, rather
    // than frames that are not the ones asked for.
    Position = Length;
    Exhausted = true;
    Stream->GiveBackAll();
    return;
  }
  std::int32_t chunk = ScratchFrames(Channels);
  std::vector<std::uint8_t> scratch(static_cast<std::size_t>(chunk) * BytesPerFrame);
  while (Position < position) {
    if (read(std::min(chunk, position - Position), scratch.data()) <= 0) break;
  }
}

void TDecodedSource::SetLength(std::int64_t frames) {
  Length = static_cast<std::int32_t>(
      std::clamp<std::int64_t>(frames, 0, std::numeric_limits<std::int32_t>::max()));
}

bool TDecodedSource::CountLengthByDecoding(std::int64_t cap) {
  cap = std::min<std::int64_t>(cap, std::numeric_limits<std::int32_t>::max());
  std::int32_t chunk = ScratchFrames(Channels);
  std::vector<std::uint8_t> scratch(static_cast<std::size_t>(chunk) * BytesPerFrame);
  std::int64_t total = 0;
  while (total < cap) {
    std::int32_t want = static_cast<std::int32_t>(std::min<std::int64_t>(chunk, cap - total));
    std::int32_t got = DecodeFrames(want, scratch.data());
    if (got <= 0) break;
    total += std::min(got, want);
  }
  SetLength(total);
  Position = 0;
  Exhausted = false;
  return RewindDecoder();
}

}  // namespace adr_impl
