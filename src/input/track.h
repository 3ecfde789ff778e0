// `Track`: one opened input and the facts its sample source reports.
#pragma once

#include <cstdint>

#include "audiere_abi.h"

// The tool's one reference to a sample source, or nothing. Release gives the reference back and
// leaves the holder empty, so a second Release does nothing; the destructor releases too, so a
// source cannot outlive the run that opened it.
class TSourceRef {
 public:
  TSourceRef() = default;
  TSourceRef(const TSourceRef&) = delete;
  TSourceRef& operator=(const TSourceRef&) = delete;
  ~TSourceRef() { Release(); }

  // Adds the tool's reference to a source fresh from the library and keeps it.
  void Hold(adr::SampleSource* source) {
    Release();
    source->ref();
    source_ = source;
    Link();
  }
  void Release() {
    adr::SampleSource* source = source_;
    if (source == nullptr) return;
    Unlink();
    source_ = nullptr;
    source->unref();
  }
  adr::SampleSource* Get() const { return source_; }
  adr::SampleSource* operator->() const { return source_; }
  explicit operator bool() const { return source_ != nullptr; }

  // Gives back every reference this thread still holds, the last one taken first (track 1 before
  // track 0), for a run that ends at once from the tool's own code, with no library call under
  // way. Each job of a batch holds its own sources on its own thread.
  static void ReleaseAll() {
    while (last_held_ != nullptr) last_held_->Release();
  }

 private:
  void Link() {
    previous_ = last_held_;
    next_ = nullptr;
    if (last_held_ != nullptr) last_held_->next_ = this;
    last_held_ = this;
  }
  void Unlink() {
    if (previous_ != nullptr) previous_->next_ = next_;
    if (next_ != nullptr) next_->previous_ = previous_;
    if (last_held_ == this) last_held_ = previous_;
    previous_ = next_ = nullptr;
  }

  adr::SampleSource* source_ = nullptr;
  // Every holder of a reference on this thread, in the order they took it.
  TSourceRef* previous_ = nullptr;
  TSourceRef* next_ = nullptr;
  static inline thread_local TSourceRef* last_held_ = nullptr;
};

// The format of the frames a source delivers.
struct TSourceFormat {
  std::int32_t Channels = 0;
  std::int32_t SampleRate = 0;
  std::int32_t FrameCount = 0;
  std::int32_t SampleFormat = 0;
};

struct Track {
  // Empty when the track is absent (no second input) or released.
  TSourceRef Source;
  std::int32_t Channels = 0;
  std::int32_t SampleRate = 0;  // Hz; the compression stage may fit track 0's rate
  std::int32_t FrameCount = 0;
  // Handed back to AdrGetSampleSize; read as the library's SampleFormat only by /convert.
  std::int32_t SampleFormat = 0;
  // With /convert, when the track is made to fit: the four facts above describe the 16-bit
  // stereo frames the buffer will hold, and Delivered what the source delivers.
  bool Converted = false;
  TSourceFormat Delivered;
};

// Gives back both tracks' references, track 1 first.
inline void ReleaseTracks(Track& track0, Track& track1) {
  track1.Source.Release();
  track0.Source.Release();
}
