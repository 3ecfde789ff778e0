// /convert: a track of any channel count from 1 to 8, any sample format of the decoding library
// and any rate made into 16-bit stereo at the rate the XA file needs, streamed while it loads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "input/sample_buffer.h"
#include "input/track.h"

// The most channels with a standard layout to mix down from.
inline constexpr std::int32_t kMostConvertibleChannels = 8;

// Whether /convert can make 16-bit stereo of frames of this shape.
bool CanConvert(std::int32_t channels, std::int32_t sample_format);

// Gains of each source channel (row) into the left and right output, for 1 to 8 channels in
// the usual order for that count; empty for any other count.
std::vector<std::array<double, 2>> StereoMixGains(std::int32_t channels);

// Frames after resampling `frames` from in_rate to out_rate: frames x out_rate / in_rate,
// rounded to the nearest frame, a half going up (what the resampler delivers when flushed).
std::int64_t ResampledFrameCount(std::int64_t frames, std::int32_t in_rate, std::int32_t out_rate);

// The most either rate may be of the other for resampling. Beyond it libsoxr takes minutes
// for a track (44902 Hz to 1 Hz) or crashes (1 Hz to 1 MHz); such a track keeps its rate and
// the rate rule refuses it.
inline constexpr std::int64_t kMostResampleRatio = 256;

// The rate track `index` is converted to. fit_rate is what the compression stage's rate fit
// writes for track 0 (0: no compression, or a rate that fits to nothing); track0_rate is track
// 0's own. A track that cannot be resampled to that rate keeps its own.
std::int32_t ConvertedSampleRate(int index, std::int32_t own_rate, std::int32_t track0_rate,
                                 std::int32_t fit_rate);
// Both rates above 0 and neither more than kMostResampleRatio times the other.
bool CanResample(std::int32_t in_rate, std::int32_t out_rate);

// Makes the track's facts those of 16-bit stereo at target_rate (at its own rate when it cannot
// be resampled to that), keeping what the source delivers in Delivered, when the track can be
// converted and that changes anything. A source
// with a negative length is left as it is for the length rule to refuse. Returns whether the
// track is converted.
bool PlanTrackConversion(Track& track, std::int32_t target_rate);

// Each frame of `frames` source frames (interleaved, little-endian, in sample_format) mixed into
// one stereo frame of `stereo`, in units of one 16-bit step: 16-bit values as they are, the
// other widths scaled to that range (float 1.0 = 32768). gains from StereoMixGains(channels).
void MixToStereo(const std::uint8_t* source, std::size_t frames, std::int32_t sample_format,
                 const std::vector<std::array<double, 2>>& gains, double* stereo);

// Triangular dither: the difference of two independent uniform values in [0, 1), so within
// (-1, 1) steps with variance 1/6. A fixed seed keeps a conversion's output reproducible.
class TDither {
 public:
  explicit TDither(std::uint64_t seed = 0x5EED0F0D17E5ULL) : state_(seed) {}
  double Next();

 private:
  std::uint64_t state_;
};

// Each value rounded to the nearest 16-bit integer (a half going up), after adding dither when
// `dither` is given, and clipped to -32768..32767 (NaN gives 0); written little-endian. One
// dither value serves values_per_draw values in a row (2: both channels of a frame, so that a
// mono source stays two identical channels).
void QuantizeToInt16(const double* values, std::size_t count, TDither* dither, std::uint8_t* out,
                     std::size_t values_per_draw = 1);

// Reads a converted track's whole source in chunks, converting each into buffer, which is sized
// for the track's facts. Frames the resampler delivers past that size are dropped; bytes
// nothing fills stay zero.
void LoadConvertedSamples(Track& track, TBuffer& buffer);
