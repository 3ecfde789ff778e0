// A stand-in for the decoding library: exports the 21 entry points (less those named by
// FAKE_OMIT_<name>), lists a fixed set of formats and opens nothing.
#include "audiere_abi.h"
#include "fake_log.h"

namespace {

// Compiled with different macros, this gives a family of libraries for testing how a caller loads
// and uses the real one: an entry point can be missing, the version text null, or a further
// library required. The calls that matter to a test leave a line through FakeLog, and this
// destructor adds the last one when the library is unloaded or the process ends. Functions that
// would return an object return null, so a caller gets no further than a failed open.
__attribute__((destructor)) void NoteUnload() {
  FakeLog("unload libaudiere");
}

}  // namespace

extern "C" {

#ifndef FAKE_OMIT_AdrGetVersion
#if defined(FAKE_NEEDS_DEPENDENCY)
// Declared inside the extern "C" block, so the name is unmangled and matches the definition in the
// other library.
int FakeDependency();
#endif
// "other" would show up only if a different FakeDependency had been bound; the expected one
// returns 1 and falls through to the normal answer.
const char* ADR_CALL AdrGetVersion() {
#if defined(FAKE_NEEDS_DEPENDENCY)
  // A call, so that the linker records the dependency.
  if (FakeDependency() != 1) return "other";
#endif
#if defined(FAKE_NULL_VERSION)
  return nullptr;  // a library that gives no version text
#else
  return "fake";
#endif
}
#endif
#ifndef FAKE_OMIT_AdrGetSupportedFileFormats
const char* ADR_CALL AdrGetSupportedFileFormats() {
  FakeLog("AdrGetSupportedFileFormats");
  // Semicolons part the formats, a colon ends the description, and commas part the extensions: two
  // formats here, the first with wav and wave, the second with mod.
  return "Fake Wave:wav,wave;Fake Module:mod";
}
#endif
#ifndef FAKE_OMIT_AdrGetSupportedAudioDevices
// An empty text, not null: a list without entries.
const char* ADR_CALL AdrGetSupportedAudioDevices() {
  return "";
}
#endif
#ifndef FAKE_OMIT_AdrGetSampleSize
std::int32_t ADR_CALL AdrGetSampleSize(std::int32_t sample_format) {
  // A 16-bit sample takes two bytes; any other format gets 0.
  return sample_format == adr::SF_S16 ? 2 : 0;
}
#endif
#ifndef FAKE_OMIT_AdrOpenDevice
adr::AudioDevice* ADR_CALL AdrOpenDevice(const char*, const char*) {
  return nullptr;
}
#endif
#ifndef FAKE_OMIT_AdrOpenSampleSource
adr::SampleSource* ADR_CALL AdrOpenSampleSource(const char* filename, std::int32_t file_format) {
  // The log shows which path and format number the caller passed on, though the open then fails.
  // The cast gives the variadic %d the int it expects.
  FakeLog("AdrOpenSampleSource %s %d", filename, static_cast<int>(file_format));
  return nullptr;
}
#endif
#ifndef FAKE_OMIT_AdrOpenSampleSourceFromFile
adr::SampleSource* ADR_CALL AdrOpenSampleSourceFromFile(adr::File*, std::int32_t) {
  return nullptr;
}
#endif
#ifndef FAKE_OMIT_AdrCreateTone
adr::SampleSource* ADR_CALL AdrCreateTone(double) {
  return nullptr;
}
#endif
#ifndef FAKE_OMIT_AdrCreateSquareWave
adr::SampleSource* ADR_CALL AdrCreateSquareWave(double) {
  return nullptr;
}
#endif
#ifndef FAKE_OMIT_AdrCreateWhiteNoise
adr::SampleSource* ADR_CALL AdrCreateWhiteNoise() {
  return nullptr;
}
#endif
#ifndef FAKE_OMIT_AdrCreatePinkNoise
adr::SampleSource* ADR_CALL AdrCreatePinkNoise() {
  return nullptr;
}
#endif
#ifndef FAKE_OMIT_AdrCreateLoopPointSource
adr::LoopPointSource* ADR_CALL AdrCreateLoopPointSource(adr::SampleSource*) {
  return nullptr;
}
#endif
#ifndef FAKE_OMIT_AdrOpenSound
adr::OutputStream* ADR_CALL AdrOpenSound(adr::AudioDevice*, adr::SampleSource*, std::int32_t) {
  return nullptr;
}
#endif
#ifndef FAKE_OMIT_AdrCreateSampleBuffer
adr::SampleBuffer* ADR_CALL AdrCreateSampleBuffer(const void*, std::int32_t, std::int32_t,
                                                  std::int32_t, std::int32_t) {
  return nullptr;
}
#endif
#ifndef FAKE_OMIT_AdrCreateSampleBufferFromSource
adr::SampleBuffer* ADR_CALL AdrCreateSampleBufferFromSource(adr::SampleSource*) {
  return nullptr;
}
#endif
#ifndef FAKE_OMIT_AdrOpenSoundEffect
adr::SoundEffect* ADR_CALL AdrOpenSoundEffect(adr::AudioDevice*, adr::SampleSource*, std::int32_t) {
  return nullptr;
}
#endif
#ifndef FAKE_OMIT_AdrOpenFile
adr::File* ADR_CALL AdrOpenFile(const char*, std::int32_t) {
  return nullptr;
}
#endif
#ifndef FAKE_OMIT_AdrCreateMemoryFile
adr::File* ADR_CALL AdrCreateMemoryFile(const void*, std::int32_t) {
  return nullptr;
}
#endif
#ifndef FAKE_OMIT_AdrEnumerateCDDevices
const char* ADR_CALL AdrEnumerateCDDevices() {
  return "";
}
#endif
#ifndef FAKE_OMIT_AdrOpenCDDevice
adr::CDDevice* ADR_CALL AdrOpenCDDevice(const char*) {
  return nullptr;
}
#endif
#ifndef FAKE_OMIT_AdrOpenMIDIDevice
adr::MIDIDevice* ADR_CALL AdrOpenMIDIDevice(const char*) {
  return nullptr;
}
#endif
// The optional damage report: no source of this fake is one of the library's.
#ifndef FAKE_OMIT_AdrGetSourceDamage
std::int32_t ADR_CALL AdrGetSourceDamage(adr::SampleSource*, std::int32_t*, std::int32_t*) {
  // The caller's two counters are left as they were; only the result says that there is no report.
  return 0;
}
#endif
// The optional open-failure report: the fake says nothing of why an open failed.
#ifndef FAKE_OMIT_AdrGetOpenFailure
std::int32_t ADR_CALL AdrGetOpenFailure(std::int32_t* system_error) {
  // The pointer may be null. Otherwise it is set to 0, so no earlier error number remains in the
  // caller's variable.
  if (system_error) *system_error = 0;
  return 0;
}
#endif

}  // extern "C"
