#include "input/tracks.h"

#include <cstdint>
#include <limits>

#include "common/audiere_binding.h"
#include "common/console.h"
#include "common/input_reason.h"
#include "input/track_conversion.h"
#include "xa/rate_fit.h"

namespace {

bool OpenOne(const std::string& name, Track& track) {
  adr::SampleSource* source = Audiere.AdrOpenSampleSource(name.c_str(), adr::FF_AUTODETECT);
  if (source == nullptr) {
    TOpenFailure failure;
    if (Audiere.AdrGetOpenFailure != nullptr)
      failure.Kind = Audiere.AdrGetOpenFailure(&failure.SystemError);
    WriteLine(FormatMessage("Error: Could not read \"%s\".", name.c_str()));
    WriteReason(name, InputFailureReason(name, failure));
    return false;
  }
  track.Source.Hold(source);
  return true;
}

void ReadFacts(int index, Track& track) {
  track.Source->getFormat(&track.Channels, &track.SampleRate, &track.SampleFormat);
  track.FrameCount = track.Source->getLength();
  WriteLine(FormatMessage("Track #%d: %d channel(s), %d Hz, %d bits per sample", index,
                          track.Channels, track.SampleRate,
                          Audiere.AdrGetSampleSize(track.SampleFormat) * 8));
}

// With /convert: the track made to fit, and what it becomes reported after its format line.
void PlanConversion(int index, Track& track, std::int32_t target_rate) {
  if (!PlanTrackConversion(track, target_rate)) return;
  WriteLine(FormatMessage("Track #%d: Converting to %d channel(s), %d Hz, %d bits per sample",
                          index, track.Channels, track.SampleRate,
                          Audiere.AdrGetSampleSize(track.SampleFormat) * 8));
}

// What the rate fit writes for track 0's rate; 0 without compression. A rate too low for the
// fit (it would be written as 0 Hz) is resampled up to the lowest rate that the compressor
// writes, one block's sample values a second.
std::int32_t FitRate(const TTrackFit& fit, std::int32_t track0_rate) {
  if (fit.SamplesPerBlock <= 0) return 0;
  const std::int32_t fitted = FitSampleRate(track0_rate, fit.SamplesPerBlock);
  return fitted == 0 && track0_rate > 0 ? fit.SamplesPerBlock : fitted;
}

bool IsSixteenBitStereo(const Track& track) {
  return Audiere.AdrGetSampleSize(track.SampleFormat) == 2 && track.Channels == 2;
}

// The header and the buffers count bytes in signed 32 bits.
bool HasStorableLength(int index, const Track& track) {
  if (track.FrameCount < 0) {
    WriteLine(FormatMessage("Error: Track #%d reports a negative length.", index));
    return false;
  }
  if (SampleBytes(track) > std::numeric_limits<std::int32_t>::max()) {
    WriteLine(FormatMessage("Error: Track #%d is too long for an XA file.", index));
    return false;
  }
  return true;
}

bool Refuse(Track& track0, Track& track1) {
  ReleaseTracks(track0, track1);
  return false;
}

void SizeBuffer(const Track& track, TBuffer& buffer) {
  buffer.Clear();
  if (track.Source) buffer.SetLength(static_cast<std::size_t>(SampleBytes(track)));
}

void ReadSamples(Track& track, TBuffer& buffer) {
  if (track.Converted) {
    LoadConvertedSamples(track, buffer);
  } else {
    track.Source->read(track.FrameCount, buffer.Data());
  }
}

// A track that did not decode whole: frames the decoding library filled with silence (damaged
// or missing data). Without the library's optional report nothing can be seen, as before.
bool AcceptDamage(const Track& track, const std::string& name, bool allow_damaged) {
  std::int32_t filled = 0;
  std::int32_t first = -1;
  if (Audiere.AdrGetSourceDamage == nullptr ||
      Audiere.AdrGetSourceDamage(track.Source.Get(), &filled, &first) == 0 || filled <= 0) {
    return true;
  }
  WriteLine(FormatMessage(
      "%s: \"%s\" is damaged: %d of %d frames could not be decoded, the "
      "first at frame %d.",
      allow_damaged ? "Warning" : "Error", name.c_str(), filled, track.Source->getLength(), first));
  return allow_damaged;
}

bool RefuseLoaded(Track& track0, Track& track1, TBuffer& buffer0, TBuffer& buffer1) {
  buffer0.Clear();
  buffer1.Clear();
  ReleaseTracks(track0, track1);
  return false;
}

}  // namespace

bool OpenTracks(const std::string& input0_name, const std::string& input1_name, Track& track0,
                Track& track1) {
  if (!OpenOne(input0_name, track0)) return false;
  if (input1_name.empty()) {
    track1.Source.Release();
    return true;
  }
  if (OpenOne(input1_name, track1)) return true;
  track0.Source.Release();
  return false;
}

std::int64_t SampleBytes(const Track& track) {
  return track.Source ? static_cast<std::int64_t>(track.FrameCount) * track.Channels * 2 : 0;
}

bool CheckTrackFormats(Track& track0, Track& track1, const TTrackFit& fit) {
  ReadFacts(0, track0);
  const std::int32_t track0_rate = track0.SampleRate;
  const std::int32_t fit_rate = FitRate(fit, track0_rate);
  if (fit.Convert) {
    PlanConversion(0, track0, ConvertedSampleRate(0, track0_rate, track0_rate, fit_rate));
  }
  if (track1.Source) {
    ReadFacts(1, track1);
    if (fit.Convert) {
      PlanConversion(1, track1, ConvertedSampleRate(1, track1.SampleRate, track0_rate, fit_rate));
    }
  }

  const char* kFormatRule = "Error: All tracks are required to have 16-bit samples and 2 channels.";
  if (!IsSixteenBitStereo(track0)) {
    WriteLine(kFormatRule);
    return Refuse(track0, track1);
  }
  if (track1.Source) {
    if (!IsSixteenBitStereo(track1)) {
      WriteLine(kFormatRule);
      return Refuse(track0, track1);
    }
    if (track0.SampleRate != track1.SampleRate) {
      WriteLine("Error: All tracks are required to have the same sample rate.");
      return Refuse(track0, track1);
    }
  }
  if (!HasStorableLength(0, track0)) return Refuse(track0, track1);
  if (track1.Source && !HasStorableLength(1, track1)) return Refuse(track0, track1);
  return true;
}

bool LoadTrackSamples(Track& track0, Track& track1, TBuffer& buffer0, TBuffer& buffer1,
                      const TInputNames& names, bool allow_damaged) {
  // Both buffers at their final size before the first read: the memory a run needs is asked
  // for, or refused, before any decoding time is spent.
  SizeBuffer(track0, buffer0);
  SizeBuffer(track1, buffer1);
  WriteLine("Track #0: Loading samples");
  ReadSamples(track0, buffer0);
  if (!AcceptDamage(track0, names.Input0, allow_damaged)) {
    return RefuseLoaded(track0, track1, buffer0, buffer1);
  }
  if (track1.Source) {
    WriteLine("Track #1: Loading samples");
    ReadSamples(track1, buffer1);
    if (!AcceptDamage(track1, names.Input1, allow_damaged)) {
      return RefuseLoaded(track0, track1, buffer0, buffer1);
    }
  }
  return true;
}
