/*
 * Turns a backend's decoder into a source with a fixed frame count. Normal reads and the moves
 * that must decode forward all go through Deliver, which calls DecodeFrames until the request is
 * met or the decoder gives out, then pads with silence. CallStart ties a decoder's offsets within
 * one call to absolute frames, so the filled ranges stay right across seeks and repeated reads.
 * The length has to be set and the stream adopted before read or setPosition is called, as both
 * use them.
 */
#include "decoded_source.h"

#include <algorithm>
#include <cstring>
#include <iterator>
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
  // With Length 1000 and Position 900, a request for 300 frames becomes 100. Position stays within
  // 0 to Length, so the subtraction cannot overflow.
  std::int32_t want = std::min(frame_count, Length - Position);
  if (want <= 0) return 0;
  if (!Rewinds()) Stream->ReadForwardOnly();
  std::int32_t decoded = Deliver(want, static_cast<std::uint8_t*>(buffer));
  // The last frame is out: what is left of bytes that cannot be read again goes back now.
  if (Position == Length && !Rewinds()) Stream->GiveBackAll();
  // This can be less than the frames written, and even 0 before the end when the whole stretch was
  // silence; Position tells where the end is.
  return decoded;
}

std::int32_t TDecodedSource::Deliver(std::int32_t want, std::uint8_t* out) {
  // Starts from zero on each call, since the marks of an earlier delivery must not lower this
  // one's count.
  FilledInCall = 0;
  std::int32_t done = 0;
  while (done < want && !Exhausted) {
    // Position moves only once the whole request is filled, so the frames already done are added
    // here.
    CallStart = static_cast<std::int64_t>(Position) + done;
    std::int32_t got =
        DecodeFrames(want - done, out + static_cast<std::size_t>(done) * BytesPerFrame);
    // Exhausted stays set until a move restarts the decoder, so later reads go straight to silence
    // and the question of damage is asked once per end. With Length 1000, Position 900 and 40
    // frames done, it is asked about 60 missing frames.
    if (got <= 0) {
      Exhausted = true;
      ShortEndCounts = ShortEndIsDamage(static_cast<std::int64_t>(Length) - Position - done);
      break;
    }
    done += std::min(got, want - done);
  }
  if (done < want) {
    // Unsigned 8-bit samples rest at their midpoint, 0x80; the other formats rest at zero.
    std::memset(out + static_cast<std::size_t>(done) * BytesPerFrame,
                Format == adr::SF_U8 ? 0x80 : 0,
                static_cast<std::size_t>(want - done) * BytesPerFrame);
    CallStart = static_cast<std::int64_t>(Position) + done;
    if (ShortEndCounts) MarkFilled(0, want - done);
  }
  Position += want;
  // Frames that were not decoded: those marked filled, and silence after a short end.
  std::int64_t silent = FilledInCall + (ShortEndCounts ? 0 : want - done);
  // Say 100 frames are wanted, 10 were marked inside the decoded part and the last 20 are missing.
  // A short end that counts has already raised FilledInCall to 30; one that does not adds its 20
  // here. Either way 70 is returned.
  return want - static_cast<std::int32_t>(std::min<std::int64_t>(silent, want));
}

void TDecodedSource::MarkFilled(std::int32_t at, std::int32_t count) {
  std::int64_t begin = CallStart + at;
  // Marks that run past the length are cut, so the record holds no frame that reading does not
  // deliver.
  std::int64_t end = std::min<std::int64_t>(begin + count, Length);
  FilledInCall += end - begin;
  NoteFilledRange(begin, end);
}

void TDecodedSource::NoteFilledRange(std::int64_t begin, std::int64_t end) {
  // Merge with every range that overlaps or touches [begin, end).
  auto it = Filled.upper_bound(begin);
  // upper_bound finds the first range starting after begin, so only the one before it can reach
  // back to begin. With [0, 10) and [20, 30) held, adding [10, 20) steps back to the first range
  // and leaves a single [0, 30).
  if (it != Filled.begin() && std::prev(it)->second >= begin) --it;
  std::int64_t removed = 0;
  while (it != Filled.end() && it->first <= end) {
    begin = std::min(begin, it->first);
    end = std::max(end, it->second);
    removed += it->second - it->first;
    it = Filled.erase(it);
  }
  Filled.emplace(begin, end);
  // Taking off the absorbed ranges keeps a frame from counting twice: in that example 20 - 20 + 30
  // gives 30, and marking the same range again changes nothing.
  FilledCount = static_cast<std::int32_t>(std::min<std::int64_t>(
      FilledCount - removed + (end - begin), std::numeric_limits<std::int32_t>::max()));
}

std::int32_t TDecodedSource::PutSilence(std::int64_t& owed, std::int32_t room, void* out,
                                        std::int32_t at) {
  // Owed silence may span several calls: with 500 owed and room for 200, this call writes 200 and
  // leaves 300 for the next.
  std::int32_t n = static_cast<std::int32_t>(std::min<std::int64_t>(owed, room));
  if (n <= 0) return 0;
  std::memset(out, Format == adr::SF_U8 ? 0x80 : 0, static_cast<std::size_t>(n) * BytesPerFrame);
  MarkFilled(at, n);
  owed -= n;
  return n;
}

void TDecodedSource::reset() {
  // Where the stream cannot rewind, this ends the source once any frame has been passed.
  setPosition(0);
}

void TDecodedSource::setPosition(std::int32_t position) {
  position = std::clamp(position, 0, Length);
  if (!Rewinds()) {
    MoveForwardOnly(position);
    return;
  }
  // An exact seek is tried first because the fallback decodes everything before the target.
  if (SeekDecoder(position)) {
    Position = position;
    Exhausted = false;
    ShortEndCounts = true;
    return;
  }
  if (!RewindDecoder()) {
    // What cannot be decoded again is damage, whatever the last pass's end was.
    Position = position;
    Exhausted = true;
    ShortEndCounts = true;
    return;
  }
  // DecodeForwardTo counts from Position, so it must match the rewound decoder before the call.
  Position = 0;
  Exhausted = false;
  ShortEndCounts = true;
  DecodeForwardTo(position);
}

void TDecodedSource::DecodeForwardTo(std::int32_t position) {
  // Two channels give 8192 frames a step. Deliver moves Position even after the decoder gives out,
  // so the loop ends on damaged data too.
  std::int32_t chunk = ScratchFrames(Channels);
  std::vector<std::uint8_t> scratch(static_cast<std::size_t>(chunk) * BytesPerFrame);
  while (Position < position) Deliver(std::min(chunk, position - Position), scratch.data());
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
  Stream->ReadForwardOnly();
  DecodeForwardTo(position);
  if (Position == Length) Stream->GiveBackAll();
}

void TDecodedSource::SetLength(std::int64_t frames) {
  Length = static_cast<std::int32_t>(
      std::clamp<std::int64_t>(frames, 0, std::numeric_limits<std::int32_t>::max()));
}

bool TDecodedSource::CountLengthByDecoding(std::int64_t cap) {
  // DecodeFrames is called directly because Deliver would pad a short stream with silence and the
  // count would then reach the cap. Marks made during this pass are kept, and merge with those of
  // later reads.
  cap = std::min<std::int64_t>(cap, std::numeric_limits<std::int32_t>::max());
  std::int32_t chunk = ScratchFrames(Channels);
  std::vector<std::uint8_t> scratch(static_cast<std::size_t>(chunk) * BytesPerFrame);
  std::int64_t total = 0;
  // Marks of filled frames need a length to fall within: the cap stands in until the count.
  Length = static_cast<std::int32_t>(cap);
  while (total < cap) {
    std::int32_t want = static_cast<std::int32_t>(std::min<std::int64_t>(chunk, cap - total));
    CallStart = total;
    std::int32_t got = DecodeFrames(want, scratch.data());
    if (got <= 0) break;
    total += std::min(got, want);
  }
  SetLength(total);
  Position = 0;
  Exhausted = false;
  ShortEndCounts = true;
  return RewindDecoder();
}

}  // namespace adr_impl
