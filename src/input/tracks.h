// The track stage: inputs opened through the decoding library, reported, checked against the
// XA file's rules and read whole into memory.
#pragma once

#include <cstdint>
#include <string>

#include "input/sample_buffer.h"
#include "input/track.h"

// Opens input 0 and, when input1_name is not empty, input 1. On failure writes the error line,
// leaves no source held and returns false; input 1 is not tried when input 0 fails.
bool OpenTracks(const std::string& input0_name, const std::string& input1_name, Track& track0,
                Track& track1);

// What /convert asks of the format check.
struct TTrackFit {
  bool Convert = false;
  // With /compress: the samples of one compressed block, so that both tracks are resampled to
  // the rate the compression stage's fit writes for track 0. 0: track 0 keeps its rate, and
  // track 1 takes it.
  std::int32_t SamplesPerBlock = 0;
};

// Reports every track's format, then requires 16-bit stereo, one sample rate for both tracks,
// and a length that a 32-bit byte count can hold. On failure both tracks are released. With
// fit.Convert a track that can be converted is made to fit instead (a line after its report
// says what it becomes, when that differs), and its facts are then those of the conversion.
bool CheckTrackFormats(Track& track0, Track& track1, const TTrackFit& fit = {});

// Bytes of a checked track's samples in memory (16-bit stereo); 0 for an absent track.
std::int64_t SampleBytes(const Track& track);

// The inputs' names as the command line gave them, for the lines about them.
struct TInputNames {
  std::string Input0;
  std::string Input1;
};

// Sizes both buffers (zero-filled), then reads each track with one read call, or a converted
// track in chunks, converted as they come. Bytes that the source does not deliver stay zero.
// Buffer 1 stays empty without track 1. A track in which the decoding library had to fill
// frames it could not decode is damaged: without allow_damaged that is an error (both buffers
// emptied, both tracks released, false); with it, a warning per damaged track.
bool LoadTrackSamples(Track& track0, Track& track1, TBuffer& buffer0, TBuffer& buffer1,
                      const TInputNames& names = {}, bool allow_damaged = false);
