/*
 * Fills one global table with the entry points of the Audiere shared library, looked up at run
 * time, and empties it again. Loading opens the library, keeps its handle in the table and
 * resolves the slots one after another; a single missing entry point fails the whole load. The
 * handle doubles as the loaded flag: releasing does nothing while it is null, so the regular
 * release and the one at termination can both run.
 */
#include "audiere_binding.h"

#include "library_path.h"
#include "platform.h"

// Must stay above AudiereReleaseAtExit: objects of one source file are destroyed in reverse order,
// so the table still exists when that destructor reads it.
TAudiereBinding Audiere;

namespace {

// Releases the library at termination when an early end skipped the regular release.
struct TAudiereReleaseAtExit {
  ~TAudiereReleaseAtExit() { UnloadAudiereLibrary(); }
} AudiereReleaseAtExit;

}  // namespace

bool LoadAudiereLibrary(const std::string& program_directory) {
  Audiere.Handle =
      platform::OpenSharedLibrary(LibraryPath(program_directory, platform::kAudiereLibraryName));
  if (Audiere.Handle == nullptr) return false;
  void* library = Audiere.Handle;
  // Resolved in table order; every slot is tried, then all of them must be filled.
  bool complete = true;
  complete &= ResolveEntryPoint(library, Audiere.AdrGetVersion, "AdrGetVersion");
  complete &=
      ResolveEntryPoint(library, Audiere.AdrGetSupportedFileFormats, "AdrGetSupportedFileFormats");
  complete &= ResolveEntryPoint(library, Audiere.AdrGetSupportedAudioDevices,
                                "AdrGetSupportedAudioDevices");
  complete &= ResolveEntryPoint(library, Audiere.AdrGetSampleSize, "AdrGetSampleSize");
  complete &= ResolveEntryPoint(library, Audiere.AdrOpenDevice, "AdrOpenDevice");
  complete &= ResolveEntryPoint(library, Audiere.AdrOpenSampleSource, "AdrOpenSampleSource");
  complete &= ResolveEntryPoint(library, Audiere.AdrOpenSampleSourceFromFile,
                                "AdrOpenSampleSourceFromFile");
  complete &= ResolveEntryPoint(library, Audiere.AdrCreateTone, "AdrCreateTone");
  complete &= ResolveEntryPoint(library, Audiere.AdrCreateSquareWave, "AdrCreateSquareWave");
  complete &= ResolveEntryPoint(library, Audiere.AdrCreateWhiteNoise, "AdrCreateWhiteNoise");
  complete &= ResolveEntryPoint(library, Audiere.AdrCreatePinkNoise, "AdrCreatePinkNoise");
  complete &=
      ResolveEntryPoint(library, Audiere.AdrCreateLoopPointSource, "AdrCreateLoopPointSource");
  complete &= ResolveEntryPoint(library, Audiere.AdrOpenSound, "AdrOpenSound");
  complete &= ResolveEntryPoint(library, Audiere.AdrCreateSampleBuffer, "AdrCreateSampleBuffer");
  complete &= ResolveEntryPoint(library, Audiere.AdrCreateSampleBufferFromSource,
                                "AdrCreateSampleBufferFromSource");
  complete &= ResolveEntryPoint(library, Audiere.AdrOpenSoundEffect, "AdrOpenSoundEffect");
  complete &= ResolveEntryPoint(library, Audiere.AdrOpenFile, "AdrOpenFile");
  complete &= ResolveEntryPoint(library, Audiere.AdrCreateMemoryFile, "AdrCreateMemoryFile");
  complete &= ResolveEntryPoint(library, Audiere.AdrEnumerateCDDevices, "AdrEnumerateCDDevices");
  complete &= ResolveEntryPoint(library, Audiere.AdrOpenCDDevice, "AdrOpenCDDevice");
  complete &= ResolveEntryPoint(library, Audiere.AdrOpenMIDIDevice, "AdrOpenMIDIDevice");
  if (!complete) {
    // The handle is set by now, so this closes the library and also clears the slots that did
    // resolve; a failed load leaves no half-filled table behind.
    UnloadAudiereLibrary();
    return false;
  }
  return true;
}

void UnloadAudiereLibrary() {
  if (Audiere.Handle == nullptr) return;
  // Has to come before the reset, which wipes the handle too.
  platform::CloseSharedLibrary(Audiere.Handle);
  // Empty every slot with the handle: nothing may call into a released library.
  Audiere = TAudiereBinding{};
}
