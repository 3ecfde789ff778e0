// Writes the test fixtures with the real encoders: libsndfile for its formats and for Vorbis,
// Opus and MP3, libspeex with libogg for Ogg Speex, and a tracker module byte by byte.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace audiere_test {

// Interleaved test signal as left-aligned 32-bit samples: a different tone in each channel
// with a little noise, so that any reordering or lost bit shows.
std::vector<std::int32_t> MakeSignal(int channels, int frames, int rate, double amplitude);

// Writes samples (left-aligned 32-bit, interleaved) with libsndfile in sf_format; true on
// success. Samples are handed over as short, int, float or double to suit the subtype.
bool WriteWithSndfile(const std::filesystem::path& path, int sf_format, int channels, int rate,
                      const std::vector<std::int32_t>& samples);

// An Ogg Speex file in the given mode (0 narrowband 8 kHz, 1 wideband 16 kHz, 2 ultra-wideband
// 32 kHz) of 16-bit samples, mono or in-band stereo, laid out as speexenc lays it out: granule
// positions count the input's samples (the encoder's lookahead subtracted), and the last
// granule is the input's length.
bool WriteOggSpeex(const std::filesystem::path& path, int mode, int channels,
                   const std::vector<std::int16_t>& samples, int frames_per_packet = 1);

// A four-channel ProTracker module: one looped square-wave sample, one pattern of eight rows
// that ends the song with a pattern break.
std::vector<std::uint8_t> MakeModule();

}  // namespace audiere_test
