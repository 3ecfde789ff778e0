// Releasing the two libraries: each release empties the binding, so that a second one (an early
// end after the regular release) closes nothing that another holder still uses.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "common/audiere_binding.h"
#include "common/ima_binding.h"

namespace {

struct TBindingCase {
  const char* Name;
  const char* Folder;   // the fixture library's folder under the fakes
  const char* Library;  // its file name
  bool (*Load)(const std::string& program_directory);
  void (*Unload)();
  bool (*IsEmpty)();
};

const TBindingCase kBindings[] = {
    {"decoding library", "audiere", "libaudiere.so", LoadAudiereLibrary, UnloadAudiereLibrary,
     [] { return Audiere.Handle == nullptr && Audiere.AdrOpenSampleSource == nullptr; }},
    {"compressor library", "ima_1_1_10_4429", "libIMAMgr.so", LoadIMALibrary, UnloadIMALibrary,
     [] { return IMAHeader.Handle == nullptr && IMAHeader.IMACompress == nullptr; }},
};

TEST(LibraryBinding, ASecondReleaseClosesNothing) {
  for (const TBindingCase& binding : kBindings) {
    SCOPED_TRACE(binding.Name);
    const std::string folder = std::string(XAPACK_FAKES_DIR) + "/" + binding.Folder + "/";
    const std::string path = folder + binding.Library;
    ASSERT_TRUE(binding.Load(folder));
    // Another holder of the same library, as the loader counts them.
    void* other = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(other, nullptr);
    binding.Unload();
    EXPECT_TRUE(binding.IsEmpty());
    binding.Unload();
    // Still loaded for the other holder: the second release did not close its reference.
    void* probe = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(probe, nullptr);
    if (probe != nullptr) dlclose(probe);
    dlclose(other);
  }
}

}  // namespace
