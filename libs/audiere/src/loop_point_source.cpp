/*
 * Plays an inner source through a list of loop points, cutting each read at the next point and
 * moving the inner source to that point's target. The inner source keeps the only play position;
 * this class adds the sorted points and the count of jumps each has left. A read uses those counts
 * up and reset restores them, while setPosition leaves them as they are.
 */
#include "loop_point_source.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "ref_counted.h"
#include "sample_format.h"

namespace adr_impl {
namespace {

// Location and Target are frame positions in the inner source; a target may also lie after its
// location, which skips frames. LoopsLeft counts only when LoopCount is not 0.
struct TLoopPoint {
  std::int32_t Location;
  std::int32_t Target;
  std::int32_t LoopCount;  // 0 = forever
  std::int32_t LoopsLeft;
};

class TLoopPointSource final : public TRefCounted<adr::LoopPointSource> {
 public:
  explicit TLoopPointSource(adr::SampleSource* source) : Inner(source) {
    std::int32_t format = 0;
    Inner->getFormat(&Channels, &Rate, &format);
    Format = format;
    FrameBytes = Channels * SampleSize(format);
  }

  void ADR_CALL getFormat(std::int32_t* channel_count, std::int32_t* sample_rate,
                          std::int32_t* sample_format) override {
    Inner->getFormat(channel_count, sample_rate, sample_format);
  }

  std::int32_t ADR_CALL read(std::int32_t frame_count, void* buffer) override {
    if (frame_count <= 0 || !buffer || FrameBytes <= 0) return 0;
    // Without seeking no jump is possible, so the points are ignored and the inner source's own
    // count is returned.
    if (!Inner->isSeekable()) return Inner->read(frame_count, buffer);
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::int32_t done = 0;
    // With a point at 100 that jumps to 20, a read of 50 frames at position 90 takes 10 frames,
    // jumps, then takes 40 more and ends at position 60.
    while (done < frame_count) {
      std::int32_t position = Inner->getPosition();
      TLoopPoint* next = NextLoopPoint(position);
      // At least one frame: the next point lies after the position.
      std::int32_t want = frame_count - done;
      if (next) want = std::min(want, next->Location - position);
      // The frames moved past, not the count read: frames the inner source filled with silence
      // are delivered too.
      Inner->read(want, out + static_cast<std::size_t>(done) * FrameBytes);
      std::int32_t got = Inner->getPosition() - position;
      if (got <= 0) break;
      done += got;
      if (got < want) break;  // the inner source ended before the loop point
      // At the point, unless the read ended before it.
      if (next && Inner->getPosition() == next->Location) {
        // A count of 2 jumps twice; the third time playback reaches the point, NextLoopPoint
        // passes over it and the sound goes on.
        if (next->LoopCount != 0) --next->LoopsLeft;
        // The jump is made even when the request is now full, so getPosition already reports the
        // target afterwards.
        Inner->setPosition(next->Target);
      }
    }
    return done;
  }

  void ADR_CALL reset() override {
    Inner->reset();
    for (TLoopPoint& point : Points) point.LoopsLeft = point.LoopCount;
  }
  std::int32_t ADR_CALL isSeekable() override { return Inner->isSeekable(); }
  void ADR_CALL setPosition(std::int32_t position) override { Inner->setPosition(position); }
  std::int32_t ADR_CALL getPosition() override { return Inner->getPosition(); }
  std::int32_t ADR_CALL getLength() override { return Inner->getLength(); }

  void ADR_CALL addLoopPoint(std::int32_t location, std::int32_t target,
                             std::int32_t loop_count) override {
    // A point that jumps to itself would loop without playing anything.
    if (location <= 0 || target < 0 || target == location || loop_count < 0) return;
    TLoopPoint point{location, target, loop_count, loop_count};
    // Points stay sorted by location, which NextLoopPoint relies on to find the nearest first. One
    // at an equal location goes after those already there, so it acts only once they are used up.
    auto at = std::upper_bound(
        Points.begin(), Points.end(), location,
        [](std::int32_t value, const TLoopPoint& p) { return value < p.Location; });
    Points.insert(at, point);
  }
  void ADR_CALL removeLoopPoint(std::int32_t index) override {
    if (index >= 0 && index < static_cast<std::int32_t>(Points.size())) {
      // Indexes follow the order of locations, not of adding, and those after the removed point
      // move down by one.
      Points.erase(Points.begin() + index);
    }
  }
  std::int32_t ADR_CALL getLoopPointCount() override {
    return static_cast<std::int32_t>(Points.size());
  }
  adr::SampleSource* InnerSource() const { return Inner.Get(); }

 private:
  // The first point after position that still has loops left.
  TLoopPoint* NextLoopPoint(std::int32_t position) {
    for (TLoopPoint& point : Points) {
      // A point exactly at position does not count: a seek or jump that lands on it plays on past
      // it.
      if (point.Location > position && (point.LoopCount == 0 || point.LoopsLeft > 0)) {
        return &point;
      }
    }
    return nullptr;
  }

  TRefHold<adr::SampleSource> Inner;
  std::int32_t Channels = 0;
  std::int32_t Rate = 0;
  std::int32_t Format = 0;
  std::int32_t FrameBytes = 0;
  std::vector<TLoopPoint> Points;
};

}  // namespace

adr::LoopPointSource* CreateLoopPointSource(adr::SampleSource* source) {
  return source ? new TLoopPointSource(source) : nullptr;
}

// No reference is added for the caller: the pointer is good only while something, such as the loop
// source, holds the inner one.
adr::SampleSource* LoopPointInner(adr::SampleSource* source) {
  auto* loop = dynamic_cast<TLoopPointSource*>(source);
  return loop ? loop->InnerSource() : nullptr;
}

}  // namespace adr_impl
