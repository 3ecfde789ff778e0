/*
 * Passes one interleaved buffer through a libFLAC encoder into an Ogg file; the settings come
 * before the init because libFLAC takes none afterwards, and a step that fails makes the result
 * false.
 */
#include "ogg_flac_writer.h"

#include <FLAC/stream_encoder.h>

namespace audiere_test {

bool WriteOggFlac(const std::filesystem::path& path, int channels, int rate, int bits,
                  const std::vector<std::int32_t>& samples) {
  FLAC__StreamEncoder* encoder = FLAC__stream_encoder_new();
  if (!encoder) return false;
  bool ok = FLAC__stream_encoder_set_channels(encoder, static_cast<unsigned>(channels)) &&
            FLAC__stream_encoder_set_bits_per_sample(encoder, static_cast<unsigned>(bits)) &&
            FLAC__stream_encoder_set_sample_rate(encoder, static_cast<unsigned>(rate)) &&
            FLAC__stream_encoder_set_ogg_serial_number(encoder, 0x0F1AC) &&
            FLAC__stream_encoder_init_ogg_file(encoder, path.c_str(), nullptr, nullptr) ==
                FLAC__STREAM_ENCODER_INIT_STATUS_OK;
  if (ok && !samples.empty()) {
    // libFLAC counts samples per channel here: 8 values in stereo are 4.
    ok = FLAC__stream_encoder_process_interleaved(encoder, samples.data(),
                                                  static_cast<unsigned>(samples.size() / channels));
  }
  // The finish stands before ok so that it also runs when a step above failed, and an error in its
  // last writes still turns the result false.
  ok = FLAC__stream_encoder_finish(encoder) && ok;
  FLAC__stream_encoder_delete(encoder);
  return ok;
}

}  // namespace audiere_test
