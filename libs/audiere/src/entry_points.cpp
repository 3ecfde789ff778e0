// The 21 exported entry points and the optional damage report. Nothing that can throw leaves
// through them: a failure is a null result.
#include <new>

#include "audiere_abi.h"
#include "backends.h"
#include "byte_stream.h"
#include "decoded_source.h"
#include "files.h"
#include "generators.h"
#include "loop_point_source.h"
#include "sample_buffer.h"
#include "sample_format.h"

using namespace adr_impl;

namespace {

template <typename F>
auto NullOnFailure(F&& make) -> decltype(make()) {
  try {
    return make();
  } catch (...) {  // exhausted memory, mostly
    return nullptr;
  }
}

}  // namespace

extern "C" {

ADR_EXPORT const char* ADR_CALL AdrGetVersion() {
  return "1.0.0 (xapack decoding library)";
}

ADR_EXPORT const char* ADR_CALL AdrGetSupportedFileFormats() {
  return SupportedFileFormats();
}

ADR_EXPORT const char* ADR_CALL AdrGetSupportedAudioDevices() {
  return "";
}

ADR_EXPORT std::int32_t ADR_CALL AdrGetSampleSize(std::int32_t sample_format) {
  return SampleSize(sample_format);
}

ADR_EXPORT adr::AudioDevice* ADR_CALL AdrOpenDevice(const char*, const char*) {
  return nullptr;
}

ADR_EXPORT adr::SampleSource* ADR_CALL AdrOpenSampleSource(const char* filename,
                                                           std::int32_t file_format) {
  if (file_format != adr::FF_AUTODETECT) return nullptr;
  return NullOnFailure([&] { return OpenSourceFromStream(OpenDiskStream(filename)); });
}

ADR_EXPORT adr::SampleSource* ADR_CALL AdrOpenSampleSourceFromFile(adr::File* file,
                                                                   std::int32_t file_format) {
  if (file_format != adr::FF_AUTODETECT || !file) return nullptr;
  return NullOnFailure([&] { return OpenSourceFromStream(WrapFile(file)); });
}

ADR_EXPORT adr::SampleSource* ADR_CALL AdrCreateTone(double frequency) {
  return NullOnFailure([&] { return CreateTone(frequency); });
}

ADR_EXPORT adr::SampleSource* ADR_CALL AdrCreateSquareWave(double frequency) {
  return NullOnFailure([&] { return CreateSquareWave(frequency); });
}

ADR_EXPORT adr::SampleSource* ADR_CALL AdrCreateWhiteNoise() {
  return NullOnFailure([] { return CreateWhiteNoise(); });
}

ADR_EXPORT adr::SampleSource* ADR_CALL AdrCreatePinkNoise() {
  return NullOnFailure([] { return CreatePinkNoise(); });
}

ADR_EXPORT adr::LoopPointSource* ADR_CALL AdrCreateLoopPointSource(adr::SampleSource* source) {
  return NullOnFailure([&] { return CreateLoopPointSource(source); });
}

ADR_EXPORT adr::OutputStream* ADR_CALL AdrOpenSound(adr::AudioDevice*, adr::SampleSource*,
                                                    std::int32_t) {
  return nullptr;
}

ADR_EXPORT adr::SampleBuffer* ADR_CALL AdrCreateSampleBuffer(const void* samples,
                                                             std::int32_t frame_count,
                                                             std::int32_t channel_count,
                                                             std::int32_t sample_rate,
                                                             std::int32_t sample_format) {
  return NullOnFailure([&] {
    return CreateSampleBuffer(samples, frame_count, channel_count, sample_rate, sample_format);
  });
}

ADR_EXPORT adr::SampleBuffer* ADR_CALL AdrCreateSampleBufferFromSource(adr::SampleSource* source) {
  return NullOnFailure([&] { return CreateSampleBufferFromSource(source); });
}

ADR_EXPORT adr::SoundEffect* ADR_CALL AdrOpenSoundEffect(adr::AudioDevice*, adr::SampleSource*,
                                                         std::int32_t) {
  return nullptr;
}

ADR_EXPORT adr::File* ADR_CALL AdrOpenFile(const char* name, std::int32_t writeable) {
  return NullOnFailure([&] { return OpenDiskFile(name, writeable != 0); });
}

ADR_EXPORT adr::File* ADR_CALL AdrCreateMemoryFile(const void* buffer, std::int32_t size) {
  return NullOnFailure([&] { return CreateMemoryFile(buffer, size); });
}

ADR_EXPORT const char* ADR_CALL AdrEnumerateCDDevices() {
  return "";
}

ADR_EXPORT adr::CDDevice* ADR_CALL AdrOpenCDDevice(const char*) {
  return nullptr;
}

ADR_EXPORT adr::MIDIDevice* ADR_CALL AdrOpenMIDIDevice(const char*) {
  return nullptr;
}

ADR_EXPORT std::int32_t ADR_CALL AdrGetSourceDamage(adr::SampleSource* source,
                                                    std::int32_t* filled_frames,
                                                    std::int32_t* first_filled_frame) {
  if (adr::SampleSource* inner = LoopPointInner(source)) source = inner;
  auto* decoded = dynamic_cast<TDecodedSource*>(source);
  if (!decoded) return 0;
  if (filled_frames) *filled_frames = decoded->FilledFrames();
  if (first_filled_frame) *first_filled_frame = decoded->FirstFilledFrame();
  return 1;
}

}  // extern "C"
