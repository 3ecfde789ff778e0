// A stand-in for the decoding library: exports the 21 entry points (less the one named by
// FAKE_OMIT_<name>), lists a fixed set of formats and opens nothing.
#include "audiere_abi.h"
#include "fake_log.h"

namespace {

__attribute__((destructor)) void NoteUnload() {
  FakeLog("unload libaudiere");
}

}  // namespace

extern "C" {

#ifndef FAKE_OMIT_AdrGetVersion
const char* AdrGetVersion() {
  return "fake";
}
#endif
#ifndef FAKE_OMIT_AdrGetSupportedFileFormats
const char* AdrGetSupportedFileFormats() {
  FakeLog("AdrGetSupportedFileFormats");
  return "Fake Wave:wav,wave;Fake Module:mod";
}
#endif
#ifndef FAKE_OMIT_AdrGetSupportedAudioDevices
const char* AdrGetSupportedAudioDevices() {
  return "";
}
#endif
#ifndef FAKE_OMIT_AdrGetSampleSize
std::int32_t AdrGetSampleSize(std::int32_t sample_format) {
  return sample_format == adr::SF_S16 ? 2 : 0;
}
#endif
#ifndef FAKE_OMIT_AdrOpenDevice
adr::AudioDevice* AdrOpenDevice(const char*, const char*) {
  return nullptr;
}
#endif
#ifndef FAKE_OMIT_AdrOpenSampleSource
adr::SampleSource* AdrOpenSampleSource(const char* filename, std::int32_t file_format) {
  FakeLog("AdrOpenSampleSource %s %d", filename, static_cast<int>(file_format));
  return nullptr;
}
#endif
#ifndef FAKE_OMIT_AdrOpenSampleSourceFromFile
adr::SampleSource* AdrOpenSampleSourceFromFile(adr::File*, std::int32_t) {
  return nullptr;
}
#endif
#ifndef FAKE_OMIT_AdrCreateTone
adr::SampleSource* AdrCreateTone(double) {
  return nullptr;
}
#endif
#ifndef FAKE_OMIT_AdrCreateSquareWave
adr::SampleSource* AdrCreateSquareWave(double) {
  return nullptr;
}
#endif
#ifndef FAKE_OMIT_AdrCreateWhiteNoise
adr::SampleSource* AdrCreateWhiteNoise() {
  return nullptr;
}
#endif
#ifndef FAKE_OMIT_AdrCreatePinkNoise
adr::SampleSource* AdrCreatePinkNoise() {
  return nullptr;
}
#endif
#ifndef FAKE_OMIT_AdrCreateLoopPointSource
adr::LoopPointSource* AdrCreateLoopPointSource(adr::SampleSource*) {
  return nullptr;
}
#endif
#ifndef FAKE_OMIT_AdrOpenSound
adr::OutputStream* AdrOpenSound(adr::AudioDevice*, adr::SampleSource*, std::int32_t) {
  return nullptr;
}
#endif
#ifndef FAKE_OMIT_AdrCreateSampleBuffer
adr::SampleBuffer* AdrCreateSampleBuffer(const void*, std::int32_t, std::int32_t, std::int32_t,
                                         std::int32_t) {
  return nullptr;
}
#endif
#ifndef FAKE_OMIT_AdrCreateSampleBufferFromSource
adr::SampleBuffer* AdrCreateSampleBufferFromSource(adr::SampleSource*) {
  return nullptr;
}
#endif
#ifndef FAKE_OMIT_AdrOpenSoundEffect
adr::SoundEffect* AdrOpenSoundEffect(adr::AudioDevice*, adr::SampleSource*, std::int32_t) {
  return nullptr;
}
#endif
#ifndef FAKE_OMIT_AdrOpenFile
adr::File* AdrOpenFile(const char*, std::int32_t) {
  return nullptr;
}
#endif
#ifndef FAKE_OMIT_AdrCreateMemoryFile
adr::File* AdrCreateMemoryFile(const void*, std::int32_t) {
  return nullptr;
}
#endif
#ifndef FAKE_OMIT_AdrEnumerateCDDevices
const char* AdrEnumerateCDDevices() {
  return "";
}
#endif
#ifndef FAKE_OMIT_AdrOpenCDDevice
adr::CDDevice* AdrOpenCDDevice(const char*) {
  return nullptr;
}
#endif
#ifndef FAKE_OMIT_AdrOpenMIDIDevice
adr::MIDIDevice* AdrOpenMIDIDevice(const char*) {
  return nullptr;
}
#endif

}  // extern "C"
