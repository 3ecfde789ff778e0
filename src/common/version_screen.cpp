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

}  // namespace

void ShowVersions() {
  WriteToolVersion("xapack");
  const char* decoding_version = Audiere.AdrGetVersion();
  WriteLine(FormatMessage("%s %s", platform::kAudiereLibraryName,
                          decoding_version != nullptr ? decoding_version : "(no version)"));
  WriteCompressorVersion();
}

void ShowUnpackVersions() {
  WriteToolVersion("xaunpack");
  // Only the version is asked for: a library of another interface version still tells it.
  if (LoadIMALibrary(ProgramDirectory())) {
    WriteCompressorVersion();
  } else {
    WriteLine(FormatMessage("%s (not loaded)", platform::kIMALibraryName));
    WriteReason(platform::kIMALibraryName, LibraryLoadFailure());
  }
  UnloadIMALibrary();
}
