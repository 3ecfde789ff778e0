// Placing 16-bit frames after a hole in an Ogg stream (a page lost or failed, a packet that does
// not decode). libvorbisfile and libopusfile go on after it and learn the position again from a
// later page's granule position, so the frames lost show as a jump in that position. What
// decodes after the hole is held until the jump shows (or enough has been held that no jump will
// come), and the frames lost are then put back as silence before it, so that what follows keeps
// its time.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace adr_impl {

class THoleFill {
 public:
  explicit THoleFill(std::int32_t channels) : Channels(channels) {}

  void Reset() {
    Started = false;
    Next = 0;
    Owed = 0;
    AfterHole = false;
    Held.clear();
    HeldAt = 0;
  }
  // After a seek: the next frame delivered is the one at position.
  void StartAt(std::int64_t position) {
    Next = position;
    Started = true;
  }
  void NoteHole() { AfterHole = true; }
  // The decoder has nothing more: held frames go out where they are.
  void EndOfData() { AfterHole = false; }

  // frames decoded frames that end at the decoder's position end; with a hole before them, held
  // (true), else to be delivered by the caller straight away (false). The caller drains first:
  // nothing is owed or held here unless a hole came before.
  bool Take(const std::int16_t* samples, std::int64_t frames, std::int64_t end) {
    if (!Started) {  // the stream's own first position, whatever it is
      Started = true;
      Next = end - frames;
    }
    if (!AfterHole) {
      // A packet dropped without a hole (one the codec refused): the position jumps all the
      // same, and what follows goes to its place.
      const std::int64_t jump = end - frames - Next;
      if (jump > 0 && jump <= kMostHeldFrames) {
        Owed += jump;
        Held.insert(Held.end(), samples, samples + frames * Channels);
        return true;
      }
      Next += frames;
      return false;
    }
    const std::int64_t held = static_cast<std::int64_t>(Held.size() - HeldAt) / Channels;
    const std::int64_t jump = end - frames - (Next + Owed + held);
    if (jump != 0 || held + frames > kMostHeldFrames) {
      // The position is known again: the frames held belong right before these.
      AfterHole = false;
      if (jump > 0) Owed += jump;
    }
    Held.insert(Held.end(), samples, samples + frames * Channels);
    return true;
  }

  // Silence owed, then held frames, into out (room: 1 frame or more): returns how many frames;
  // mark(at, count) is called for the silence, at frames into out.
  template <typename MarkSilence>
  std::int32_t Drain(std::int16_t* out, std::int32_t room, MarkSilence mark) {
    std::int32_t done = 0;
    if (Owed > 0) {
      const std::int32_t n = static_cast<std::int32_t>(std::min<std::int64_t>(Owed, room));
      std::memset(out, 0, static_cast<std::size_t>(n) * Channels * sizeof(std::int16_t));
      mark(0, n);
      Owed -= n;
      Next += n;
      done = n;
    }
    if (AfterHole || Owed > 0) return done;  // held frames wait for the position
    const std::size_t available = (Held.size() - HeldAt) / static_cast<std::size_t>(Channels);
    const std::size_t n = std::min<std::size_t>(available, static_cast<std::size_t>(room - done));
    if (n == 0) return done;
    std::memcpy(out + static_cast<std::size_t>(done) * Channels, Held.data() + HeldAt,
                n * Channels * sizeof(std::int16_t));
    HeldAt += n * Channels;
    Next += static_cast<std::int64_t>(n);
    if (HeldAt == Held.size()) {
      Held.clear();
      HeldAt = 0;
    }
    return done + static_cast<std::int32_t>(n);
  }

  // Nothing owed or held: what the decoder returns next can go straight out.
  bool Empty() const { return Owed == 0 && Held.size() == HeldAt && !AfterHole; }

 private:
  // About 1.4 s at 48 kHz: pages are far shorter, so no later jump is coming.
  static constexpr std::int64_t kMostHeldFrames = 65536;

  std::int32_t Channels;
  bool Started = false;
  std::int64_t Next = 0;  // the position of the next frame delivered
  std::int64_t Owed = 0;
  bool AfterHole = false;
  std::vector<std::int16_t> Held;
  std::size_t HeldAt = 0;
};

}  // namespace adr_impl
