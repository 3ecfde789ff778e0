#include "common/audiere_binding.h"

#include "common/library_path.h"
#include "platform/platform.h"

TAudiereBinding Audiere;

namespace {

// Releases the library at termination when an early end skipped the regular release.
struct TAudiereReleaseAtExit {
  ~TAudiereReleaseAtExit() { UnloadAudiereLibrary(); }
} AudiereReleaseAtExit;

}  // namespace

bool LoadAudiereLibrary(const std::string& program_directory) {
  Audiere.Handle = OpenLibraryBesideProgram(program_directory, platform::kAudiereLibraryName);
  if (Audiere.Handle == nullptr) return false;
  void* library = Audiere.Handle;
  // Resolved in table order under the Windows export names (stdcall-decorated: the argument
  // bytes after the "@"); every slot is tried, then all of them must be filled.
  bool complete = true;
  complete &= ResolveEntryPoint(library, Audiere.AdrGetVersion, "_AdrGetVersion@0");
  complete &= ResolveEntryPoint(library, Audiere.AdrGetSupportedFileFormats,
                                "_AdrGetSupportedFileFormats@0");
  complete &= ResolveEntryPoint(library, Audiere.AdrGetSupportedAudioDevices,
                                "_AdrGetSupportedAudioDevices@0");
  complete &= ResolveEntryPoint(library, Audiere.AdrGetSampleSize, "_AdrGetSampleSize@4");
  complete &= ResolveEntryPoint(library, Audiere.AdrOpenDevice, "_AdrOpenDevice@8");
  complete &= ResolveEntryPoint(library, Audiere.AdrOpenSampleSource, "_AdrOpenSampleSource@8");
  complete &= ResolveEntryPoint(library, Audiere.AdrOpenSampleSourceFromFile,
                                "_AdrOpenSampleSourceFromFile@8");
  complete &= ResolveEntryPoint(library, Audiere.AdrCreateTone, "_AdrCreateTone@8");
  complete &= ResolveEntryPoint(library, Audiere.AdrCreateSquareWave, "_AdrCreateSquareWave@8");
  complete &= ResolveEntryPoint(library, Audiere.AdrCreateWhiteNoise, "_AdrCreateWhiteNoise@0");
  complete &= ResolveEntryPoint(library, Audiere.AdrCreatePinkNoise, "_AdrCreatePinkNoise@0");
  complete &=
      ResolveEntryPoint(library, Audiere.AdrCreateLoopPointSource, "_AdrCreateLoopPointSource@4");
  complete &= ResolveEntryPoint(library, Audiere.AdrOpenSound, "_AdrOpenSound@12");
  complete &=
      ResolveEntryPoint(library, Audiere.AdrCreateSampleBuffer, "_AdrCreateSampleBuffer@20");
  complete &= ResolveEntryPoint(library, Audiere.AdrCreateSampleBufferFromSource,
                                "_AdrCreateSampleBufferFromSource@4");
  complete &= ResolveEntryPoint(library, Audiere.AdrOpenSoundEffect, "_AdrOpenSoundEffect@12");
  complete &= ResolveEntryPoint(library, Audiere.AdrOpenFile, "_AdrOpenFile@8");
  complete &= ResolveEntryPoint(library, Audiere.AdrCreateMemoryFile, "_AdrCreateMemoryFile@8");
  complete &= ResolveEntryPoint(library, Audiere.AdrEnumerateCDDevices, "_AdrEnumerateCDDevices@0");
  complete &= ResolveEntryPoint(library, Audiere.AdrOpenCDDevice, "_AdrOpenCDDevice@4");
  complete &= ResolveEntryPoint(library, Audiere.AdrOpenMIDIDevice, "_AdrOpenMIDIDevice@4");
  // Optional beside the 21: without them no damage is seen and a file that does not open is
  // judged by its first bytes alone, as with an older library.
  ResolveOptionalEntryPoint(library, Audiere.AdrGetSourceDamage, "_AdrGetSourceDamage@12");
  ResolveOptionalEntryPoint(library, Audiere.AdrGetOpenFailure, "_AdrGetOpenFailure@4");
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
