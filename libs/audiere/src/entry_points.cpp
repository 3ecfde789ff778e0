// The 21 exported entry points and the optional damage and open-failure reports. Nothing that
// can throw leaves through them: a failure is a null result.
#include <new>

#include "audiere_abi.h"
#include "backends.h"
#include "byte_stream.h"
#include "decoded_source.h"
#include "files.h"
#include "generators.h"
#include "loop_point_source.h"
#include "open_failure.h"
#include "sample_buffer.h"
#include "sample_format.h"

using namespace adr_impl;

namespace {

// The return type follows make, so one wrapper serves every interface pointer. An exception must
// not unwind into a caller that may not be C++.
template <typename F>
auto NullOnFailure(F&& make) -> decltype(make()) {
  try {
    return make();
  } catch (...) {  // exhausted memory, mostly
    return nullptr;
  }
}

// Opens a source as make says, and notes why where it returns none.
template <typename F>
adr::SampleSource* OpenNotingFailure(F&& make) {
  // Cleared before make runs, so that a failed read from an earlier open is not taken for one of
  // this open.
  ClearFileFailure();
  bool out_of_memory = false;
  adr::SampleSource* source = nullptr;
  try {
    source = make();
  } catch (const std::bad_alloc&) {
    // Kept apart from other exceptions only so that the record can name exhausted memory; both
    // leave source null.
    out_of_memory = true;
  } catch (...) {
  }
  TOpenFailure& failure = ThisThreadsOpenFailure();
  const int file_failure = FirstFileFailure();
  // Reset on every path, so a success or a decoding failure does not carry the system code of an
  // earlier open.
  failure.SystemError = 0;
  if (source != nullptr) {
    failure.Kind = adr::OPEN_NO_FAILURE;
  } else if (file_failure != 0) {
    // A failed read comes first: what the decoders made of the bytes they did not get, or of
    // none, says nothing about the file.
    failure.Kind = adr::OPEN_READ_FAILED;
    // A negative value still means that reading failed, but it is no system code, so the caller
    // gets 0.
    failure.SystemError = file_failure > 0 ? file_failure : 0;
  } else {
    // A null result without an exception and any exception other than bad_alloc both end here as
    // no audio.
    failure.Kind = out_of_memory ? adr::OPEN_OUT_OF_MEMORY : adr::OPEN_NO_AUDIO;
  }
  return source;
}

}  // namespace

extern "C" {

ADR_EXPORT const char* ADR_CALL AdrGetVersion() {
  // A string literal lives as long as the library is loaded; the caller must not free it.
  return "1.0.0 (xapack decoding library)";
}

ADR_EXPORT const char* ADR_CALL AdrGetSupportedFileFormats() {
  return SupportedFileFormats();
}

ADR_EXPORT const char* ADR_CALL AdrGetSupportedAudioDevices() {
  // An empty list rather than null, so a caller can parse it without a check. It agrees with
  // AdrOpenDevice, which opens nothing.
  return "";
}

ADR_EXPORT std::int32_t ADR_CALL AdrGetSampleSize(std::int32_t sample_format) {
  return SampleSize(sample_format);
}

ADR_EXPORT adr::AudioDevice* ADR_CALL AdrOpenDevice(const char*, const char*) {
  // Null whatever the arguments: sources are decoded here but not played, so AdrOpenSound and
  // AdrOpenSoundEffect give null as well.
  return nullptr;
}

ADR_EXPORT adr::SampleSource* ADR_CALL AdrOpenSampleSource(const char* filename,
                                                           std::int32_t file_format) {
  // Backends are chosen from the content, so a request for a particular format is refused. This
  // returns before the failure record is touched, and AdrGetOpenFailure then still describes the
  // previous open.
  if (file_format != adr::FF_AUTODETECT) return nullptr;
  return OpenNotingFailure([&] { return OpenSourceFromStream(OpenDiskStream(filename)); });
}

ADR_EXPORT adr::SampleSource* ADR_CALL AdrOpenSampleSourceFromFile(adr::File* file,
                                                                   std::int32_t file_format) {
  // WrapFile needs a file that is not null, so the check comes before the stream is made.
  if (file_format != adr::FF_AUTODETECT || !file) return nullptr;
  return OpenNotingFailure([&] { return OpenSourceFromStream(WrapFile(file)); });
}

ADR_EXPORT adr::SampleSource* ADR_CALL AdrCreateTone(double frequency) {
  // The generators read no file, so they use the plain wrapper and leave the open-failure record
  // alone.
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
  // The source passed in is not touched: no reference is taken or dropped, and it stays the
  // caller's to release.
  return nullptr;
}

ADR_EXPORT adr::SampleBuffer* ADR_CALL AdrCreateSampleBuffer(const void* samples,
                                                             std::int32_t frame_count,
                                                             std::int32_t channel_count,
                                                             std::int32_t sample_rate,
                                                             std::int32_t sample_format) {
  // The allocation for the samples happens inside the wrapper, so a buffer too large for memory
  // comes back as null.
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
  // Any nonzero value asks for writing, not just 1.
  return NullOnFailure([&] { return OpenDiskFile(name, writeable != 0); });
}

ADR_EXPORT adr::File* ADR_CALL AdrCreateMemoryFile(const void* buffer, std::int32_t size) {
  // A negative size, or a null buffer with a size above 0, gives null; a size of 0 makes an empty
  // file that can grow by writing.
  return NullOnFailure([&] { return CreateMemoryFile(buffer, size); });
}

ADR_EXPORT const char* ADR_CALL AdrEnumerateCDDevices() {
  // Like the audio device list, this is empty and not null, and AdrOpenCDDevice opens nothing.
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
  // A loop point source decodes nothing itself, so the question goes to the source it wraps.
  if (adr::SampleSource* inner = LoopPointInner(source)) source = inner;
  // Sources that do not come from a decoder fail this cast. The result is then 0 and both outputs
  // keep the values the caller put there.
  auto* decoded = dynamic_cast<TDecodedSource*>(source);
  if (!decoded) return 0;
  // The figures cover what has been decoded so far, so a caller that wants the damage of a whole
  // track reads it to the end first.
  if (filled_frames) *filled_frames = decoded->FilledFrames();
  if (first_filled_frame) *first_filled_frame = decoded->FirstFilledFrame();
  return 1;
}

ADR_EXPORT std::int32_t ADR_CALL AdrGetOpenFailure(std::int32_t* system_error) {
  // Asking does not clear the record, so it can be read again until the next open replaces it. The
  // kind is returned even when system_error is null.
  const TOpenFailure& failure = ThisThreadsOpenFailure();
  if (system_error) *system_error = failure.SystemError;
  return failure.Kind;
}

}  // extern "C"
