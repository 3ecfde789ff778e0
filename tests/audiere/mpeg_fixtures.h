// MPEG audio fixtures: layers II and III by ffmpeg (its mp2 encoder and libmp3lame), layer I
// frame by frame (no Debian encoder writes it), and the tags that surround MPEG streams.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace audiere_test {

// Encodes `frames` frames of MakeSignal with ffmpeg and the given output arguments (codec,
// bit rate, muxer options) into path; the input is a 16-bit WAV file beside it, removed after.
bool EncodeWithFfmpeg(const std::filesystem::path& path, int channels, int rate, int frames,
                      const std::vector<std::string>& output_args);
// The same, as bytes; empty when ffmpeg failed.
std::vector<std::uint8_t> FfmpegBytes(const std::filesystem::path& scratch, int channels, int rate,
                                      int frames, const std::vector<std::string>& output_args);

// `count` layer I frames at 448 kbit/s (MPEG-1; 256 kbit/s for MPEG-2 at half the rate): a
// tone in the lowest subbands, different in each channel. rate: 32000, 44100 or 48000 for
// MPEG-1, 16000, 22050 or 24000 for MPEG-2.
std::vector<std::uint8_t> MakeLayerOne(int channels, int rate, int count);

// An ID3v2.4 tag of `body` bytes of padding (a frame-less tag), with the given flags byte
// (0x80 unsynchronised, 0x40 extended header, 0x10 footer); an extended header and a footer are
// written when their flags say so.
std::vector<std::uint8_t> Id3v2Tag(std::size_t body, std::uint8_t flags);
// An ID3v1 tag (128 bytes), and an APEv2 tag with its header and footer and one item of
// value_bytes bytes.
std::vector<std::uint8_t> Id3v1Tag();
std::vector<std::uint8_t> ApeTag(std::size_t value_bytes);

}  // namespace audiere_test
