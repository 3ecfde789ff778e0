/*
 * Holds a whole sound in memory and plays it through any number of independent streams. A buffer
 * is made from a copy of the caller's samples or by reading a source to its end, and its samples
 * do not change afterwards. Each stream from openStream has its own position and holds a reference
 * to the buffer it reads. Both ways of making a buffer check the format and size first, so the
 * later offset sums rest on a valid description.
 */
#include "sample_buffer.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "ref_counted.h"
#include "sample_format.h"

namespace adr_impl {
namespace {

class TSampleBuffer final : public TRefCounted<adr::SampleBuffer> {
 public:
  TSampleBuffer(std::vector<std::uint8_t> bytes, std::int32_t frames, std::int32_t channels,
                std::int32_t rate, std::int32_t format)
      : Bytes(std::move(bytes)), Frames(frames), Channels(channels), Rate(rate), Format(format) {}

  void ADR_CALL getFormat(std::int32_t* channel_count, std::int32_t* sample_rate,
                          std::int32_t* sample_format) override {
    if (channel_count) *channel_count = Channels;
    if (sample_rate) *sample_rate = Rate;
    if (sample_format) *sample_format = Format;
  }
  std::int32_t ADR_CALL getLength() override { return Frames; }
  // The pointer leads into the buffer's own memory and is valid only while the buffer lives.
  const void* ADR_CALL getSamples() override { return Bytes.data(); }
  adr::SampleSource* ADR_CALL openStream() override;

  std::size_t FrameBytes() const { return static_cast<std::size_t>(Channels) * SampleSize(Format); }

 private:
  std::vector<std::uint8_t> Bytes;
  std::int32_t Frames, Channels, Rate, Format;
};

// Reads a buffer; holds a reference to it so the samples outlive the caller's.
class TBufferSource final : public TRefCounted<adr::SampleSource> {
 public:
  explicit TBufferSource(TSampleBuffer* buffer) : Buffer(buffer) {}

  void ADR_CALL getFormat(std::int32_t* channel_count, std::int32_t* sample_rate,
                          std::int32_t* sample_format) override {
    Buffer->getFormat(channel_count, sample_rate, sample_format);
  }
  std::int32_t ADR_CALL read(std::int32_t frame_count, void* buffer) override {
    if (frame_count <= 0 || !buffer) return 0;
    // Position stays between 0 and the length, so this is never negative: with 100 frames, a read
    // of 50 at position 90 gives 10, and the next gives 0.
    std::int32_t n = std::min(frame_count, Buffer->getLength() - Position);
    if (n <= 0) return 0;
    std::size_t frame_bytes = Buffer->FrameBytes();
    std::memcpy(buffer,
                static_cast<const std::uint8_t*>(Buffer->getSamples()) + Position * frame_bytes,
                static_cast<std::size_t>(n) * frame_bytes);
    Position += n;
    return n;
  }
  void ADR_CALL reset() override { Position = 0; }
  std::int32_t ADR_CALL isSeekable() override { return 1; }
  void ADR_CALL setPosition(std::int32_t position) override {
    // The length itself is allowed: it is the end, where read returns 0.
    Position = std::clamp(position, 0, Buffer->getLength());
  }
  std::int32_t ADR_CALL getPosition() override { return Position; }
  std::int32_t ADR_CALL getLength() override { return Buffer->getLength(); }

 private:
  TRefHold<TSampleBuffer> Buffer;
  std::int32_t Position = 0;
};

// Defined down here because it needs the complete TBufferSource. The stream's reference may be the
// buffer's only one, in which case releasing the stream frees the buffer as well.
adr::SampleSource* TSampleBuffer::openStream() {
  return new TBufferSource(this);
}

// Byte size of the samples, or -1 when the description is unusable or too large.
std::int64_t BufferBytes(std::int32_t frames, std::int32_t channels, std::int32_t rate,
                         std::int32_t format) {
  if (frames < 0 || channels <= 0 || rate <= 0 || SampleSize(format) == 0) return -1;
  std::int64_t frame_bytes = static_cast<std::int64_t>(channels) * SampleSize(format);
  // Limits the total to what 32 bits with a sign can hold. With 4 bytes a frame, 500,000,000
  // frames pass (the division gives 4), but 600,000,000 do not (it gives 3). The test for frames
  // above 0 avoids dividing by zero.
  if (frames > 0 && frame_bytes > std::numeric_limits<std::int32_t>::max() / frames) return -1;
  return frames * frame_bytes;
}

}  // namespace

adr::SampleBuffer* CreateSampleBuffer(const void* samples, std::int32_t frame_count,
                                      std::int32_t channel_count, std::int32_t sample_rate,
                                      std::int32_t sample_format) {
  std::int64_t bytes = BufferBytes(frame_count, channel_count, sample_rate, sample_format);
  // An empty buffer is allowed, and only then may samples be null.
  if (bytes < 0 || (bytes > 0 && !samples)) return nullptr;
  const auto* begin = static_cast<const std::uint8_t*>(samples);
  std::vector<std::uint8_t> copy(begin, begin + bytes);
  return new TSampleBuffer(std::move(copy), frame_count, channel_count, sample_rate, sample_format);
}

// Reads the source from its start and leaves it wherever the reading stopped; its former position
// is not restored.
adr::SampleBuffer* CreateSampleBufferFromSource(adr::SampleSource* source) {
  if (!source) return nullptr;
  std::int32_t channels = 0, rate = 0, format = 0;
  source->getFormat(&channels, &rate, &format);
  std::int32_t frames = source->getLength();
  std::int64_t bytes = BufferBytes(frames, channels, rate, format);
  // A source of length 0, such as an endless one, cannot be buffered, because the memory is sized
  // from the length beforehand.
  if (frames <= 0 || bytes < 0) return nullptr;
  std::vector<std::uint8_t> samples(static_cast<std::size_t>(bytes));
  source->reset();
  std::size_t frame_bytes = static_cast<std::size_t>(channels) * SampleSize(format);
  std::int32_t got = 0;
  while (got < frames) {  // a source may deliver in pieces
    // Counted by the position: frames a decoder filled with silence are not in read's count.
    std::int32_t before = source->getPosition();
    // Only the frames still missing are asked for, so the read has room for all it may deliver.
    source->read(frames - got, samples.data() + got * frame_bytes);
    std::int32_t n = source->getPosition() - before;
    // No progress ends the loop; otherwise a source shorter than its stated length would keep it
    // running forever.
    if (n <= 0) break;
    // The cap keeps got within frames even when the position moved further than was asked.
    got += std::min(n, frames - got);
  }
  if (got <= 0) return nullptr;
  // The buffer is as long as what arrived: a source that states 1000 frames but stops after 800
  // gives a buffer of 800.
  samples.resize(static_cast<std::size_t>(got) * frame_bytes);
  return new TSampleBuffer(std::move(samples), got, channels, rate, format);
}

}  // namespace adr_impl
