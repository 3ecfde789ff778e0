// The part every decoding backend shares: format, length, position and the promise that
// reading from the start delivers exactly getLength() frames. A backend supplies the decoder
// (DecodeFrames, RewindDecoder and, when it can, SeekDecoder); this class holds the count. Over a
// stream that cannot rewind (a pipe's bytes) the source reads forward once and is not seekable.
// Frames the decoder could not decode (damaged or missing data) are delivered as silence at
// their own place, kept in a record of filled ranges, and left out of read()'s count.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>

#include "byte_stream.h"
#include "ref_counted.h"

namespace adr_impl {

class TDecodedSource : public TRefCounted<adr::SampleSource> {
 public:
  void ADR_CALL getFormat(std::int32_t* channel_count, std::int32_t* sample_rate,
                          std::int32_t* sample_format) override;
  std::int32_t ADR_CALL read(std::int32_t frame_count, void* buffer) override;
  void ADR_CALL reset() override;
  std::int32_t ADR_CALL isSeekable() override { return Rewinds() ? 1 : 0; }
  void ADR_CALL setPosition(std::int32_t position) override;
  std::int32_t ADR_CALL getPosition() override { return Position; }
  std::int32_t ADR_CALL getLength() override { return Length; }

  std::int32_t FrameBytes() const { return BytesPerFrame; }
  // Frames delivered as silence because their data could not be decoded, among those decoded
  // so far (each frame once however often it is read), and the first of them (-1: none).
  std::int32_t FilledFrames() const { return FilledCount; }
  std::int32_t FirstFilledFrame() const { return Filled.empty() ? -1 : Filled.begin()->first; }
  // For a backend whose container count is exact: sets the length at open.
  void SetLengthFromContainer(std::int64_t frames) { SetLength(frames); }
  // Called once the source is known to decode: from now on it owns the stream, which the
  // backend's decoder has been reading through all along.
  void AdoptStream(std::unique_ptr<TByteStream>& stream) { Stream = std::move(stream); }

 protected:
  TDecodedSource(std::int32_t channels, std::int32_t rate, std::int32_t format);

  // Decodes up to frames whole frames (never more) at the decoder's own position into out;
  // returns how many, 0 at the end or on an error the decoder cannot pass. Frames that the
  // decoder skipped over damage are put back as silence in the output and marked (MarkFilled).
  virtual std::int32_t DecodeFrames(std::int32_t frames, void* out) = 0;
  // Puts the decoder back at frame 0; false when it cannot.
  virtual bool RewindDecoder() = 0;
  // Puts the decoder at a frame; false when it has no exact seek (the caller then rewinds and
  // decodes forward).
  virtual bool SeekDecoder(std::int32_t) { return false; }
  // The decoder gave out missing frames before the length: whether those count as filled
  // (damage), or are a difference of counts that is no damage (they are silence all the same).
  virtual bool ShortEndIsDamage(std::int64_t) { return true; }

  // The length that reading will deliver, capped to what a 32-bit frame count holds.
  void SetLength(std::int64_t frames);
  // Where a container's figure cannot be trusted: decodes everything (at most cap frames),
  // takes the count as the length and rewinds. False when rewinding fails.
  bool CountLengthByDecoding(std::int64_t cap);

  // For DecodeFrames: count frames (1 or more) from `at` frames into the output of the current
  // call are silence put in where the data could not be decoded.
  void MarkFilled(std::int32_t at, std::int32_t count);
  // For DecodeFrames: writes up to room frames of the owed silence to out (at frames into the
  // call's output), marks them, takes them off owed and returns how many.
  std::int32_t PutSilence(std::int64_t& owed, std::int32_t room, void* out, std::int32_t at);

 private:
  // Fills want frames at the position (decoding, then silence once the decoder gives out) and
  // moves past them; returns how many of them were decoded.
  std::int32_t Deliver(std::int32_t want, std::uint8_t* out);
  // Reads forward to position, through a scratch buffer.
  void DecodeForwardTo(std::int32_t position);
  void NoteFilledRange(std::int64_t begin, std::int64_t end);

  // False for a stream that cannot rewind. Only a source that owns its stream is handed out and
  // asked (backends rewind at open through RewindDecoder, not through this).
  bool Rewinds() const { return Stream->CanRewind(); }
  // Without rewinding: moves forward by decoding, and back not at all, which ends the source.
  void MoveForwardOnly(std::int32_t position);

  std::int32_t Channels;
  std::int32_t Rate;
  std::int32_t Format;
  std::int32_t BytesPerFrame;
  std::int32_t Length = 0;
  std::int32_t Position = 0;
  // The decoder gave out before Length: the rest reads as silence so the count holds.
  bool Exhausted = false;
  bool ShortEndCounts = true;  // the rest is marked filled
  // The frame at which the current DecodeFrames call's output starts.
  std::int64_t CallStart = 0;
  // Frames of the current Deliver that were marked filled.
  std::int64_t FilledInCall = 0;
  // Filled ranges, begin to end, disjoint and not touching; FilledCount frames in all.
  std::map<std::int64_t, std::int64_t> Filled;
  std::int32_t FilledCount = 0;
  // Destroyed after the backend's decoder, which the derived destructor closes first.
  std::unique_ptr<TByteStream> Stream;
};

// Frees a source that failed to prepare and was never handed out.
inline void Discard(adr::SampleSource* source) {
  source->ref();
  source->unref();
}

// A source between its construction and being handed out: freed, with its decoder, when
// preparing it fails or throws (exhausted memory); release() hands it out.
struct TDiscardSource {
  void operator()(adr::SampleSource* source) const { Discard(source); }
};
template <typename T>
using TPreparedSource = std::unique_ptr<T, TDiscardSource>;

// Frames of scratch space for a decoder that converts through a buffer of its own, so that
// the buffer stays small whatever the channel count (1 or more: every backend refuses a stream
// without channels).
inline std::int32_t ScratchFrames(std::int32_t channels) {
  return std::max(16384 / channels, 1);
}

}  // namespace adr_impl
