/*
 * Prints the versions by asking both libraries through their bound entry points, so those must be
 * resolved before the call.
 */
#include "version_screen.h"

#include <cstdint>

#include "audiere_binding.h"
#include "console.h"
#include "ima_header.h"
#include "platform.h"

void ShowVersions() {
  WriteLine(FormatMessage("xapack %s", XAPACK_VERSION));
  const char* decoding_version = Audiere.AdrGetVersion();
  // A null version text is replaced, since %s needs a real string.
  WriteLine(FormatMessage("%s %s", platform::kAudiereLibraryName,
                          decoding_version != nullptr ? decoding_version : "(no version)"));
  std::int32_t major = 0;
  std::int32_t minor = 0;
  std::int32_t build = 0;
  IMAHeader.GetDLLVersion(&major, &minor, &build);
  WriteLine(FormatMessage("%s %d.%d.%d", platform::kIMALibraryName, major, minor, build));
}
