#include "input/track_conversion.h"

#include <soxr.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

#include "audiere_abi.h"
#include "common/audiere_binding.h"
#include "common/byte_order.h"
#include "common/console.h"

namespace {

// A source chunk stays within this many bytes, and within kMostChunkFrames frames so that its
// stereo form (16 bytes a frame) stays small whatever the source's frame size.
constexpr std::size_t kChunkBytes = 512 * 1024;
constexpr std::size_t kMostChunkFrames = 65536;
// Stereo frames the resampler writes per call.
constexpr std::size_t kResampledChunkFrames = 32768;

// Formats whose values carry more than 16 bits: their reduction to 16 bits is dithered.
bool IsWiderThan16Bits(std::int32_t sample_format) {
  return sample_format == adr::SF_S24 || sample_format == adr::SF_S32 ||
         sample_format == adr::SF_F32 || sample_format == adr::SF_F64;
}

// One sample in units of one 16-bit step. Every integer width is exact in a double.
double SampleValue(const std::uint8_t* bytes, std::int32_t sample_format) {
  switch (sample_format) {
    case adr::SF_U8:
      return (static_cast<int>(bytes[0]) - 128) * 256.0;
    case adr::SF_S16:
      return static_cast<std::int16_t>(ReadLittleEndian16(bytes));
    case adr::SF_S24: {
      auto value = static_cast<std::int32_t>(static_cast<std::uint32_t>(bytes[0]) << 8 |
                                             static_cast<std::uint32_t>(bytes[1]) << 16 |
                                             static_cast<std::uint32_t>(bytes[2]) << 24);
      return value / 65536.0;
    }
    case adr::SF_S32:
      return static_cast<std::int32_t>(ReadLittleEndian32(bytes)) / 65536.0;
    case adr::SF_F32:
      return static_cast<double>(std::bit_cast<float>(ReadLittleEndian32(bytes))) * 32768.0;
    case adr::SF_F64:
      return std::bit_cast<double>(ReadLittleEndian64(bytes)) * 32768.0;
    default:
      return 0;
  }
}

struct TSoxrDeleter {
  void operator()(soxr* resampler) const { soxr_delete(resampler); }
};
using TResampler = std::unique_ptr<soxr, TSoxrDeleter>;

TResampler CreateResampler(std::int32_t in_rate, std::int32_t out_rate) {
  soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
  soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
  soxr_error_t error = nullptr;
  soxr_t resampler = soxr_create(in_rate, out_rate, 2, &error, &io, &quality, nullptr);
  if (error != nullptr || resampler == nullptr) {
    soxr_delete(resampler);
    throw std::runtime_error(std::string("cannot resample: ") +
                             (error != nullptr ? error : "no memory"));
  }
  return TResampler(resampler);
}

// Writes converted stereo frames into the track's buffer, up to its end.
class TStereoWriter {
 public:
  // identical_channels: both channels carry one signal (a mono source), and get one dither.
  TStereoWriter(TBuffer& buffer, bool dither, bool identical_channels)
      : buffer_(buffer), dither_(dither), values_per_draw_(identical_channels ? 2 : 1) {}
  void Write(const double* stereo, std::size_t frames) {
    std::size_t room = buffer_.Length() / 4 - written_;
    frames = std::min(frames, room);
    QuantizeToInt16(stereo, frames * 2, dither_ ? &noise_ : nullptr, buffer_.Data() + written_ * 4,
                    values_per_draw_);
    written_ += frames;
  }
  bool Full() const { return written_ == buffer_.Length() / 4; }

 private:
  TBuffer& buffer_;
  bool dither_;
  std::size_t values_per_draw_;
  TDither noise_;
  std::size_t written_ = 0;
};

// Hands a chunk of stereo frames to the resampler, writing what it delivers, until it has taken
// them all; with no frames (null), drains what it still holds.
void Resample(soxr_t resampler, const double* stereo, std::size_t frames,
              std::vector<double>& resampled, TStereoWriter& writer) {
  for (;;) {
    std::size_t taken = 0;
    std::size_t delivered = 0;
    soxr_error_t error = soxr_process(resampler, stereo, frames, &taken, resampled.data(),
                                      kResampledChunkFrames, &delivered);
    if (error != nullptr) throw std::runtime_error(std::string("cannot resample: ") + error);
    writer.Write(resampled.data(), delivered);
    if (stereo == nullptr) {
      if (delivered == 0 || writer.Full()) return;
      continue;
    }
    stereo += taken * 2;
    frames -= taken;
    if (frames == 0) return;
  }
}

}  // namespace

bool CanConvert(std::int32_t channels, std::int32_t sample_format) {
  return channels >= 1 && channels <= kMostConvertibleChannels &&
         Audiere.AdrGetSampleSize(sample_format) > 0;
}

std::vector<std::array<double, 2>> StereoMixGains(std::int32_t channels) {
  // ITU-R BS.775 / ATSC A/52 down-mix: each front channel to its own side, the centre and the
  // surrounds at -3 dB, a back centre at -3 dB into each surround (-6 dB in all), the LFE left
  // out. The whole matrix is then scaled so that each output's gains add up to 1: in-phase full
  // scale on every channel cannot clip.
  const double k = std::sqrt(0.5);
  const std::array<double, 2> left{1, 0}, right{0, 1}, centre{k, k}, lfe{0, 0}, surround_left{k, 0},
      surround_right{0, k}, back_centre{0.5, 0.5};
  std::vector<std::array<double, 2>> gains;
  switch (channels) {
    case 1:
      return {{1, 1}};
    case 2:
      return {left, right};
    case 3:  // L R C
      gains = {left, right, centre};
      break;
    case 4:  // L R Ls Rs (quadraphonic)
      gains = {left, right, surround_left, surround_right};
      break;
    case 5:  // L R C Ls Rs (5.0)
      gains = {left, right, centre, surround_left, surround_right};
      break;
    case 6:  // L R C LFE Ls Rs (5.1)
      gains = {left, right, centre, lfe, surround_left, surround_right};
      break;
    case 7:  // L R C LFE Cs Ls Rs (6.1)
      gains = {left, right, centre, lfe, back_centre, surround_left, surround_right};
      break;
    case 8:  // L R C LFE Lb Rb Ls Rs (7.1)
      gains = {left,          right,          centre,        lfe,
               surround_left, surround_right, surround_left, surround_right};
      break;
    default:
      return {};
  }
  double sum = 0;
  for (const auto& gain : gains) sum += gain[0];
  for (auto& gain : gains) {
    gain[0] /= sum;
    gain[1] /= sum;
  }
  return gains;
}

std::int64_t ResampledFrameCount(std::int64_t frames, std::int32_t in_rate, std::int32_t out_rate) {
  return (frames * out_rate + in_rate / 2) / in_rate;
}

std::int32_t ConvertedSampleRate(int index, std::int32_t own_rate, std::int32_t track0_rate,
                                 std::int32_t fit_rate) {
  std::int32_t target = fit_rate > 0 ? fit_rate : (index == 0 ? own_rate : track0_rate);
  return CanResample(own_rate, target) ? target : own_rate;
}

bool CanResample(std::int32_t in_rate, std::int32_t out_rate) {
  if (in_rate <= 0 || out_rate <= 0) return false;
  std::int64_t low = std::min(in_rate, out_rate);
  std::int64_t high = std::max(in_rate, out_rate);
  return high <= low * kMostResampleRatio;
}

bool PlanTrackConversion(Track& track, std::int32_t target_rate) {
  if (!CanConvert(track.Channels, track.SampleFormat) || track.FrameCount < 0) return false;
  if (!CanResample(track.SampleRate, target_rate)) target_rate = track.SampleRate;
  if (track.Channels == 2 && track.SampleFormat == adr::SF_S16 && track.SampleRate == target_rate) {
    return false;
  }
  track.Converted = true;
  track.Delivered = {track.Channels, track.SampleRate, track.FrameCount, track.SampleFormat};
  std::int64_t frames = track.FrameCount;
  if (target_rate != track.SampleRate) {
    frames = ResampledFrameCount(frames, track.SampleRate, target_rate);
  }
  // More frames than a 32-bit count holds are far past what an XA file can: the length rule
  // refuses the clamped count all the same.
  track.FrameCount = static_cast<std::int32_t>(
      std::min<std::int64_t>(frames, std::numeric_limits<std::int32_t>::max()));
  track.Channels = 2;
  track.SampleRate = target_rate;
  track.SampleFormat = adr::SF_S16;
  return true;
}

void MixToStereo(const std::uint8_t* source, std::size_t frames, std::int32_t sample_format,
                 const std::vector<std::array<double, 2>>& gains, double* stereo) {
  const std::size_t sample_bytes =
      static_cast<std::size_t>(Audiere.AdrGetSampleSize(sample_format));
  const std::size_t channels = gains.size();
  if (channels == 1) {
    for (std::size_t i = 0; i < frames; ++i, source += sample_bytes) {
      double value = SampleValue(source, sample_format);
      stereo[2 * i] = value;
      stereo[2 * i + 1] = value;
    }
    return;
  }
  if (channels == 2) {
    for (std::size_t i = 0; i < frames * 2; ++i, source += sample_bytes) {
      stereo[i] = SampleValue(source, sample_format);
    }
    return;
  }
  for (std::size_t i = 0; i < frames; ++i) {
    double left = 0;
    double right = 0;
    for (std::size_t c = 0; c < channels; ++c, source += sample_bytes) {
      double value = SampleValue(source, sample_format);
      left += gains[c][0] * value;
      right += gains[c][1] * value;
    }
    stereo[2 * i] = left;
    stereo[2 * i + 1] = right;
  }
}

double TDither::Next() {
  // splitmix64: one 64-bit draw gives both uniform values, 32 bits each.
  std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  z ^= z >> 31;
  constexpr double kUnit = 1.0 / 4294967296.0;
  return (static_cast<double>(z >> 32) - static_cast<double>(z & 0xFFFFFFFFULL)) * kUnit;
}

void QuantizeToInt16(const double* values, std::size_t count, TDither* dither, std::uint8_t* out,
                     std::size_t values_per_draw) {
  double noise = 0;
  for (std::size_t i = 0; i < count; ++i) {
    double value = values[i];
    if (dither != nullptr && i % values_per_draw == 0) noise = dither->Next();
    value += noise;
    // NaN fails both comparisons and gives 0.
    value = value > 32767.0 ? 32767.0 : value;
    value = value >= -32768.0 ? value : (value < 0 ? -32768.0 : 0.0);
    // Truncating a positive value is its floor, the same in every rounding mode.
    std::int32_t sample = static_cast<std::int32_t>(value + 32768.5) - 32768;
    WriteLittleEndian16(&out[2 * i], static_cast<std::uint16_t>(sample));
  }
}

void LoadConvertedSamples(Track& track, TBuffer& buffer) {
  const TSourceFormat& source = track.Delivered;
  const std::size_t frame_bytes =
      static_cast<std::size_t>(source.Channels) *
      static_cast<std::size_t>(Audiere.AdrGetSampleSize(source.SampleFormat));
  const std::size_t chunk_frames =
      std::clamp<std::size_t>(kChunkBytes / frame_bytes, 1, kMostChunkFrames);
  const auto gains = StereoMixGains(source.Channels);
  std::vector<std::uint8_t> chunk(chunk_frames * frame_bytes);
  std::vector<double> stereo(chunk_frames * 2);

  TResampler resampler;
  std::vector<double> resampled;
  if (source.SampleRate != track.SampleRate) {
    resampler = CreateResampler(source.SampleRate, track.SampleRate);
    resampled.resize(kResampledChunkFrames * 2);
  }
  TStereoWriter writer(buffer, IsWiderThan16Bits(source.SampleFormat), source.Channels == 1);

  std::int64_t left_to_read = source.FrameCount;
  while (left_to_read > 0) {
    auto ask = static_cast<std::int32_t>(
        std::min<std::int64_t>(left_to_read, static_cast<std::int64_t>(chunk_frames)));
    std::int32_t got = track.Source->read(ask, chunk.data());
    if (got <= 0) break;
    got = std::min(got, ask);
    left_to_read -= got;
    auto frames = static_cast<std::size_t>(got);
    MixToStereo(chunk.data(), frames, source.SampleFormat, gains, stereo.data());
    if (resampler) {
      Resample(resampler.get(), stereo.data(), frames, resampled, writer);
    } else {
      writer.Write(stereo.data(), frames);
    }
  }
  if (resampler) Resample(resampler.get(), nullptr, 0, resampled, writer);
}
