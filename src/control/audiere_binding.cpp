#include "audiere_binding.h"

#include "library_path.h"
#include "platform.h"

TAudiereBinding Audiere;

namespace {

template <typename Slot>
bool Resolve(void* library, Slot& slot, const char* name) {
  slot = reinterpret_cast<Slot>(platform::SharedLibrarySymbol(library, name));
  return slot != nullptr;
}

// Releases the library at termination when an early end skipped the regular release.
struct TAudiereReleaseAtExit {
  ~TAudiereReleaseAtExit() { UnloadAudiereLibrary(); }
} AudiereReleaseAtExit;

}  // namespace

bool LoadAudiereLibrary(const std::string& program_directory) {
  Audiere.Handle = platform::OpenSharedLibrary(
      LibraryPath(program_directory, platform::kAudiereLibraryName));
  if (Audiere.Handle == nullptr) return false;
  void* library = Audiere.Handle;
  // Resolved in table order; every slot is tried, then all of them must be filled.
  bool complete = true;
  complete &= Resolve(library, Audiere.AdrGetVersion, "AdrGetVersion");
  complete &= Resolve(library, Audiere.AdrGetSupportedFileFormats, "AdrGetSupportedFileFormats");
  complete &= Resolve(library, Audiere.AdrGetSupportedAudioDevices, "AdrGetSupportedAudioDevices");
  complete &= Resolve(library, Audiere.AdrGetSampleSize, "AdrGetSampleSize");
  complete &= Resolve(library, Audiere.AdrOpenDevice, "AdrOpenDevice");
  complete &= Resolve(library, Audiere.AdrOpenSampleSource, "AdrOpenSampleSource");
  complete &= Resolve(library, Audiere.AdrOpenSampleSourceFromFile, "AdrOpenSampleSourceFromFile");
  complete &= Resolve(library, Audiere.AdrCreateTone, "AdrCreateTone");
  complete &= Resolve(library, Audiere.AdrCreateSquareWave, "AdrCreateSquareWave");
  complete &= Resolve(library, Audiere.AdrCreateWhiteNoise, "AdrCreateWhiteNoise");
  complete &= Resolve(library, Audiere.AdrCreatePinkNoise, "AdrCreatePinkNoise");
  complete &= Resolve(library, Audiere.AdrCreateLoopPointSource, "AdrCreateLoopPointSource");
  complete &= Resolve(library, Audiere.AdrOpenSound, "AdrOpenSound");
  complete &= Resolve(library, Audiere.AdrCreateSampleBuffer, "AdrCreateSampleBuffer");
  complete &= Resolve(library, Audiere.AdrCreateSampleBufferFromSource,
                      "AdrCreateSampleBufferFromSource");
  complete &= Resolve(library, Audiere.AdrOpenSoundEffect, "AdrOpenSoundEffect");
  complete &= Resolve(library, Audiere.AdrOpenFile, "AdrOpenFile");
  complete &= Resolve(library, Audiere.AdrCreateMemoryFile, "AdrCreateMemoryFile");
  complete &= Resolve(library, Audiere.AdrEnumerateCDDevices, "AdrEnumerateCDDevices");
  complete &= Resolve(library, Audiere.AdrOpenCDDevice, "AdrOpenCDDevice");
  complete &= Resolve(library, Audiere.AdrOpenMIDIDevice, "AdrOpenMIDIDevice");
  if (!complete) {
    UnloadAudiereLibrary();
    return false;
  }
  return true;
}

void UnloadAudiereLibrary() {
  if (Audiere.Handle == nullptr) return;
  platform::CloseSharedLibrary(Audiere.Handle);
  // Empty every slot with the handle: nothing may call into a released library.
  Audiere = TAudiereBinding{};
}
