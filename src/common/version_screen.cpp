/*
 * Prints a tool's version, then loads libraries from the program's directory just long enough to
 * ask for theirs. A failed load becomes a line of its own and the remaining output still follows.
 * Each load is paired with an unload, whether it succeeded or not.
 */
#include "common/version_screen.h"

#include <cstdint>

#include "common/audiere_binding.h"
#include "common/console.h"
#include "common/ima_binding.h"
#include "common/library_path.h"
#include "platform/platform.h"

namespace {

void WriteToolVersion(const char* tool) {
  WriteLine(FormatMessage("%s %s", tool, XAPACK_VERSION));
}

// The library is loaded.
void WriteCompressorVersion() {
  std::int32_t major = 0;
  std::int32_t minor = 0;
  std::int32_t build = 0;
  IMAHeader.GetDLLVersion(&major, &minor, &build);
  WriteLine(FormatMessage("%s %d.%d.%d", platform::kIMALibraryName, major, minor, build));
}

void WriteNotLoaded(const char* library_name) {
  WriteLine(FormatMessage("%s (not loaded)", library_name));
  // The reason is shared by all loads, so it must be written before another library is tried.
  WriteReason(library_name, LibraryLoadFailure());
}

// Only the version is asked for: a library of another interface version still tells it.
void WriteCompressorVersionOrWhyNot() {
  if (LoadIMALibrary(ProgramDirectory())) {
    WriteCompressorVersion();
  } else {
    WriteNotLoaded(platform::kIMALibraryName);
  }
  UnloadIMALibrary();
}

}  // namespace

void ShowVersions() {
  WriteToolVersion("xapack");
  if (LoadAudiereLibrary(ProgramDirectory())) {
    const char* decoding_version = Audiere.AdrGetVersion();
    // Formatted before the unload below, as the version text may lie in the library's own memory;
    // null must not reach %s.
    WriteLine(FormatMessage("%s %s", platform::kAudiereLibraryName,
                            decoding_version != nullptr ? decoding_version : "(no version)"));
  } else {
    WriteNotLoaded(platform::kAudiereLibraryName);
  }
  UnloadAudiereLibrary();
  WriteCompressorVersionOrWhyNot();
}

void ShowUnpackVersions() {
  WriteToolVersion("xaunpack");
  WriteCompressorVersionOrWhyNot();
}
