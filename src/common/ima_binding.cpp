#include "common/ima_binding.h"

#include "common/console.h"
#include "common/library_path.h"
#include "platform/platform.h"

TIMABinding IMAHeader;

bool LoadIMALibrary(const std::string& program_directory) {
  IMAHeader.Handle = OpenLibraryBesideProgram(program_directory, platform::kIMALibraryName);
  if (IMAHeader.Handle == nullptr) return false;
  void* library = IMAHeader.Handle;
  bool complete = true;
  complete &= ResolveEntryPoint(library, IMAHeader.GetIMAManager, "GetIMAManager");
  complete &= ResolveEntryPoint(library, IMAHeader.ReleaseIMAManager, "ReleaseIMAManager");
  complete &= ResolveEntryPoint(library, IMAHeader.IMALoadSamples, "IMALoadSamples");
  complete &= ResolveEntryPoint(library, IMAHeader.IMAUnloadSamples, "IMAUnloadSamples");
  complete &= ResolveEntryPoint(library, IMAHeader.IMALoadCodes, "IMALoadCodes");
  complete &= ResolveEntryPoint(library, IMAHeader.IMAUnloadCodes, "IMAUnloadCodes");
  complete &= ResolveEntryPoint(library, IMAHeader.IMAGetCompBlockSize, "IMAGetCompBlockSize");
  complete &= ResolveEntryPoint(library, IMAHeader.IMAGetDecompBlockSize, "IMAGetDecompBlockSize");
  complete &= ResolveEntryPoint(library, IMAHeader.IMAGetCompressedSize, "IMAGetCompressedSize");
  complete &=
      ResolveEntryPoint(library, IMAHeader.IMAGetDecompressedSize, "IMAGetDecompressedSize");
  complete &= ResolveEntryPoint(library, IMAHeader.IMAGetCompSizeBySize, "IMAGetCompSizeBySize");
  complete &=
      ResolveEntryPoint(library, IMAHeader.IMAGetDecompSizeBySize, "IMAGetDecompSizeBySize");
  complete &= ResolveEntryPoint(library, IMAHeader.IMACompressBlock, "IMACompressBlock");
  complete &= ResolveEntryPoint(library, IMAHeader.IMADecompressBlock, "IMADecompressBlock");
  complete &= ResolveEntryPoint(library, IMAHeader.IMACompress, "IMACompress");
  complete &= ResolveEntryPoint(library, IMAHeader.IMADecompress, "IMADecompress");
  complete &= ResolveEntryPoint(library, IMAHeader.IsHeaderSupported, "IsHeaderSupported");
  complete &= ResolveEntryPoint(library, IMAHeader.GetDLLVersion, "GetDLLVersion");
  ResolveOptionalEntryPoint(library, IMAHeader.IMASetProgressCallback, "IMASetProgressCallback");
  // A library that lacks an entry point stays loaded until the process ends.
  return complete;
}

void UnloadIMALibrary() {
  if (IMAHeader.Handle == nullptr) return;
  platform::CloseSharedLibrary(IMAHeader.Handle);
  // Empty every slot with the handle: nothing may call into a released library, and a second
  // release must not close it again.
  IMAHeader = TIMABinding{};
}

bool IsIMAVersionSupported(TIMAVersion& reported) {
  std::int32_t major = 0;
  std::int32_t minor = 0;
  std::int32_t build = 0;
  // Always asked first, whatever the library answers next.
  IMAHeader.GetDLLVersion(&major, &minor, &build);
  reported = {major, minor, build};
  std::int32_t supported = IMAHeader.IsHeaderSupported(
      IMAHeaderVersion.Major, IMAHeaderVersion.Minor, IMAHeaderVersion.Build);
  if ((supported & 0xFF) != 0) return true;
  return IsKnownIMAVersion(major, minor, build);
}

bool LoadSupportedIMALibrary(const std::string& program_directory) {
  if (!LoadIMALibrary(program_directory)) {
    ReportLibraryLoadFailure(platform::kIMALibraryName);
    return false;
  }
  TIMAVersion version{};
  if (IsIMAVersionSupported(version)) return true;
  WriteLine(FormatMessage("Error: Incompatible version of required library \"%s\".",
                          platform::kIMALibraryName));
  WriteReason(platform::kIMALibraryName,
              FormatMessage("version %d.%d.%d does not support interface %d.%d.%d", version.Major,
                            version.Minor, version.Build, IMAHeaderVersion.Major,
                            IMAHeaderVersion.Minor, IMAHeaderVersion.Build));
  return false;
}

bool IsKnownIMAVersion(std::int32_t major, std::int32_t minor, std::int32_t build) {
  for (const TIMAVersion& known : KnownIMAVersions) {
    if (known.Major == major && known.Minor == minor && known.Build == build) return true;
  }
  return false;
}

const char* IMAErrorName(std::int32_t code) {
  if (code == IMA_HANDLER_INVALID_HANDLE) return "Handler_InvalidHandle";
  if (code == IMA_HANDLER_OUT_OF_MEMORY) return "Handler_OutOfMemory";
  return "unknown error code";
}
