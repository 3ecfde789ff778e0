/*
 * Produces endless 16-bit mono signals, one sample at a time. The shared base answers for the
 * format and runs the read loop, which asks the concrete source for every sample through Next;
 * reset goes to Restart. The tone and the square wave carry a phase between samples, and the noise
 * sources carry a random state, so a signal goes on without a seam from one read to the next. The
 * functions at the end create the sources and refuse an unusable frequency with null.
 */
#include "generators.h"

#include <cmath>
#include <cstdint>
#include <numbers>

#include "ref_counted.h"

namespace adr_impl {
namespace {

constexpr std::int32_t kRate = 44100;
constexpr double kAmplitude = 16384.0;  // half scale: loud enough, far from clipping

// What the generators share: format, no length, no seeking; reset starts the signal anew.
class TGenerator : public TRefCounted<adr::SampleSource> {
 public:
  void ADR_CALL getFormat(std::int32_t* channel_count, std::int32_t* sample_rate,
                          std::int32_t* sample_format) override {
    if (channel_count) *channel_count = 1;
    if (sample_rate) *sample_rate = kRate;
    if (sample_format) *sample_format = adr::SF_S16;
  }
  // A valid request is filled completely, so a caller never meets an end here and must decide
  // itself when to stop.
  std::int32_t ADR_CALL read(std::int32_t frame_count, void* buffer) override {
    if (frame_count <= 0 || !buffer) return 0;
    auto* out = static_cast<std::int16_t*>(buffer);
    for (std::int32_t i = 0; i < frame_count; ++i) out[i] = Next();
    return frame_count;
  }
  void ADR_CALL reset() override { Restart(); }
  std::int32_t ADR_CALL isSeekable() override { return 0; }
  void ADR_CALL setPosition(std::int32_t) override {}
  std::int32_t ADR_CALL getPosition() override { return 0; }
  std::int32_t ADR_CALL getLength() override { return 0; }

 protected:
  virtual std::int16_t Next() = 0;
  virtual void Restart() = 0;
};

class TTone final : public TGenerator {
 public:
  // Step is the part of a cycle one frame covers: 441 Hz gives 0.01, so a cycle takes 100 frames.
  explicit TTone(double frequency) : Step(frequency / kRate) {}

 protected:
  std::int16_t Next() override {
    double value = std::sin(2.0 * std::numbers::pi * Phase) * kAmplitude;
    // Phase stays in [0, 1), so its precision does not fade however long the tone plays.
    Phase = std::fmod(Phase + Step, 1.0);
    return static_cast<std::int16_t>(std::lround(value));
  }
  void Restart() override { Phase = 0; }

 private:
  double Step;
  double Phase = 0;
};

class TSquareWave final : public TGenerator {
 public:
  explicit TSquareWave(double frequency) : Step(frequency / kRate) {}

 protected:
  std::int16_t Next() override {
    // The first half of a cycle is high, the rest low: at 11025 Hz the phases 0 and 0.25 give
    // 16384, 0.5 and 0.75 give -16384. At 0 Hz the phase never moves and the output stays high.
    std::int16_t value = Phase < 0.5 ? static_cast<std::int16_t>(kAmplitude)
                                     : static_cast<std::int16_t>(-kAmplitude);
    Phase = std::fmod(Phase + Step, 1.0);
    return value;
  }
  void Restart() override { Phase = 0; }

 private:
  double Step;
  double Phase = 0;
};

// xorshift32: each source has its own state, so two sources never disturb each other.
class TNoiseState {
 public:
  double Next() {  // uniform in [-1, 1)
    // The state must never be zero, as zero would stay zero for good; from a seed that is not zero
    // these steps cannot reach it.
    State ^= State << 13;
    State ^= State >> 17;
    State ^= State << 5;
    return static_cast<double>(State) / 2147483648.0 - 1.0;
  }
  void Restart() { State = kSeed; }

 private:
  static constexpr std::uint32_t kSeed = 0x9E3779B9u;
  std::uint32_t State = kSeed;
};

class TWhiteNoise final : public TGenerator {
 protected:
  std::int16_t Next() override {
    return static_cast<std::int16_t>(std::lround(Noise.Next() * kAmplitude));
  }
  void Restart() override { Noise.Restart(); }

 private:
  TNoiseState Noise;
};

// Paul Kellet's economy filter: white noise through three poles gives a -3 dB/octave slope.
class TPinkNoise final : public TGenerator {
 protected:
  std::int16_t Next() override {
    double white = Noise.Next();
    B0 = 0.99765 * B0 + white * 0.0990460;
    B1 = 0.96300 * B1 + white * 0.2965164;
    B2 = 0.57000 * B2 + white * 1.0526913;
    double pink = (B0 + B1 + B2 + white * 0.1848) * 0.25;
    // The filter gains at low frequencies (a steady input of 1 would settle near 13), so peaks are
    // cut to keep the result within 16 bits.
    if (pink > 1.0) pink = 1.0;
    if (pink < -1.0) pink = -1.0;
    return static_cast<std::int16_t>(std::lround(pink * kAmplitude));
  }
  void Restart() override {
    Noise.Restart();
    // The poles remember past input; without clearing them the restarted signal would differ from
    // the first run.
    B0 = B1 = B2 = 0;
  }

 private:
  TNoiseState Noise;
  double B0 = 0, B1 = 0, B2 = 0;
};

// Accepts 0 to 22050 Hz, half the rate, above which a tone would fold back to a lower one. NaN and
// infinity are refused too.
bool UsableFrequency(double frequency) {
  return std::isfinite(frequency) && frequency >= 0.0 && frequency <= kRate / 2.0;
}

}  // namespace

adr::SampleSource* CreateTone(double frequency) {
  return UsableFrequency(frequency) ? new TTone(frequency) : nullptr;
}
adr::SampleSource* CreateSquareWave(double frequency) {
  return UsableFrequency(frequency) ? new TSquareWave(frequency) : nullptr;
}
adr::SampleSource* CreateWhiteNoise() {
  return new TWhiteNoise();
}
adr::SampleSource* CreatePinkNoise() {
  return new TPinkNoise();
}

}  // namespace adr_impl
