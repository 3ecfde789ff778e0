/*
 * Binds the IMA library at run time: loading fills the shared IMAHeader with the library's handle
 * and one function pointer per entry point, looked up by name, and the version check then calls
 * through those pointers. Loading must therefore have returned true before the version is checked.
 * A version passes if the library itself accepts the numbers in IMAHeaderVersion, or if its own
 * number stands in KnownIMAVersions.
 */
#include "ima_header.h"

#include "library_path.h"
#include "platform.h"

TIMAHeaderBinding IMAHeader;

namespace {

template <typename Slot>
bool Resolve(void* library, Slot& slot, const char* name) {
  slot = reinterpret_cast<Slot>(platform::SharedLibrarySymbol(library, name));
  return slot != nullptr;
}

}  // namespace

bool LoadIMALibrary(const std::string& program_directory) {
  IMAHeader.Handle =
      platform::OpenSharedLibrary(LibraryPath(program_directory, platform::kIMALibraryName));
  if (IMAHeader.Handle == nullptr) return false;
  void* library = IMAHeader.Handle;
  bool complete = true;
  // With &= instead of && each lookup runs even after one has failed, so every slot ends up
  // holding its address or null, and a single missing name makes the result false.
  complete &= Resolve(library, IMAHeader.GetIMAManager, "GetIMAManager");
  complete &= Resolve(library, IMAHeader.ReleaseIMAManager, "ReleaseIMAManager");
  complete &= Resolve(library, IMAHeader.IMALoadSamples, "IMALoadSamples");
  complete &= Resolve(library, IMAHeader.IMAUnloadSamples, "IMAUnloadSamples");
  complete &= Resolve(library, IMAHeader.IMALoadCodes, "IMALoadCodes");
  complete &= Resolve(library, IMAHeader.IMAUnloadCodes, "IMAUnloadCodes");
  complete &= Resolve(library, IMAHeader.IMAGetCompBlockSize, "IMAGetCompBlockSize");
  complete &= Resolve(library, IMAHeader.IMAGetDecompBlockSize, "IMAGetDecompBlockSize");
  complete &= Resolve(library, IMAHeader.IMAGetCompressedSize, "IMAGetCompressedSize");
  complete &= Resolve(library, IMAHeader.IMAGetDecompressedSize, "IMAGetDecompressedSize");
  complete &= Resolve(library, IMAHeader.IMAGetCompSizeBySize, "IMAGetCompSizeBySize");
  complete &= Resolve(library, IMAHeader.IMAGetDecompSizeBySize, "IMAGetDecompSizeBySize");
  complete &= Resolve(library, IMAHeader.IMACompressBlock, "IMACompressBlock");
  complete &= Resolve(library, IMAHeader.IMADecompressBlock, "IMADecompressBlock");
  complete &= Resolve(library, IMAHeader.IMACompress, "IMACompress");
  complete &= Resolve(library, IMAHeader.IMADecompress, "IMADecompress");
  complete &= Resolve(library, IMAHeader.IsHeaderSupported, "IsHeaderSupported");
  complete &= Resolve(library, IMAHeader.GetDLLVersion, "GetDLLVersion");
  // A library that lacks an entry point stays loaded until the process ends.
  return complete;
}

void UnloadIMALibrary() {
  if (IMAHeader.Handle == nullptr) return;
  platform::CloseSharedLibrary(IMAHeader.Handle);
}

bool IsIMAVersionSupported() {
  std::int32_t major = 0;
  std::int32_t minor = 0;
  std::int32_t build = 0;
  // Always asked first, whatever the library answers next.
  IMAHeader.GetDLLVersion(&major, &minor, &build);
  std::int32_t supported = IMAHeader.IsHeaderSupported(
      IMAHeaderVersion.Major, IMAHeaderVersion.Minor, IMAHeaderVersion.Build);
  // Only the low byte of the answer counts: 0x101 means yes, while 0x100 means no and leaves the
  // decision to the table of known versions.
  if ((supported & 0xFF) != 0) return true;
  return IsKnownIMAVersion(major, minor, build);
}

bool IsKnownIMAVersion(std::int32_t major, std::int32_t minor, std::int32_t build) {
  for (const TIMAVersion& known : KnownIMAVersions) {
    // All three parts must match exactly; another build of a listed version needs an entry of its
    // own.
    if (known.Major == major && known.Minor == minor && known.Build == build) return true;
  }
  return false;
}
