// The part every decoding backend shares: format, length, position and the promise that
// reading from the start delivers exactly getLength() frames. A backend supplies the decoder
// (DecodeFrames, RewindDecoder and, when it can, SeekDecoder); this class holds the count. Over a
// stream that cannot rewind (a pipe's bytes) the source reads forward once and is not seekable.
#pragma once

#include <cstdint>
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
  // For a backend whose container count is exact: sets the length at open.
  void SetLengthFromContainer(std::int64_t frames) { SetLength(frames); }
  // Called once the source is known to decode: from now on it owns the stream, which the
  // backend's decoder has been reading through all along.
  void AdoptStream(std::unique_ptr<TByteStream>& stream) { Stream = std::move(stream); }

 protected:
  TDecodedSource(std::int32_t channels, std::int32_t rate, std::int32_t format);

  // Decodes up to frames whole frames (never more) at the decoder's own position into out;
  // returns how many, 0 at the end or on an error the decoder cannot pass.
  virtual std::int32_t DecodeFrames(std::int32_t frames, void* out) = 0;
  // Puts the decoder back at frame 0; false when it cannot.
  virtual bool RewindDecoder() = 0;
  // Puts the decoder at a frame; false when it has no exact seek (the caller then rewinds and
  // decodes forward).
  virtual bool SeekDecoder(std::int32_t) { return false; }

  // The length that reading will deliver, capped to what a 32-bit frame count holds.
  void SetLength(std::int64_t frames);
  // Where a container's figure cannot be trusted: decodes everything (at most cap frames),
  // takes the count as the length and rewinds. False when rewinding fails.
  bool CountLengthByDecoding(std::int64_t cap);

 private:
  // True until a stream that cannot rewind is adopted (backends rewind at open, before that).
  bool Rewinds() const { return !Stream || Stream->CanRewind(); }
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
  // Destroyed after the backend's decoder, which the derived destructor closes first.
  std::unique_ptr<TByteStream> Stream;
};

// Frees a source that failed to prepare and was never handed out.
inline void Discard(adr::SampleSource* source) {
  source->ref();
  source->unref();
}

// Frames of scratch space for a decoder that converts through a buffer of its own, so that
// the buffer stays small whatever the channel count.
inline std::int32_t ScratchFrames(std::int32_t channels) {
  std::int32_t frames = 16384 / (channels > 0 ? channels : 1);
  return frames > 0 ? frames : 1;
}

}  // namespace adr_impl
