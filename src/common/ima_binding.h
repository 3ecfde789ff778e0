// The module `IMAHeader`: the compressor library's handle, its 18 entry points and the version
// constants of the interface the tool speaks.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "imamgr_abi.h"

struct TIMAVersion {
  std::int32_t Major;
  std::int32_t Minor;
  std::int32_t Build;
};

// The interface version the tool asks the library about.
inline constexpr TIMAVersion IMAHeaderVersion = {1, 10, 4429};
// Library versions accepted even when the library does not confirm IMAHeaderVersion.
inline constexpr std::array<TIMAVersion, 2> KnownIMAVersions = {{{1, 10, 804}, {1, 10, 2128}}};

struct TIMABinding {
  void* Handle = nullptr;
  decltype(&::GetIMAManager) GetIMAManager = nullptr;
  decltype(&::ReleaseIMAManager) ReleaseIMAManager = nullptr;
  decltype(&::IMALoadSamples) IMALoadSamples = nullptr;
  decltype(&::IMAUnloadSamples) IMAUnloadSamples = nullptr;
  decltype(&::IMALoadCodes) IMALoadCodes = nullptr;
  decltype(&::IMAUnloadCodes) IMAUnloadCodes = nullptr;
  decltype(&::IMAGetCompBlockSize) IMAGetCompBlockSize = nullptr;
  decltype(&::IMAGetDecompBlockSize) IMAGetDecompBlockSize = nullptr;
  decltype(&::IMAGetCompressedSize) IMAGetCompressedSize = nullptr;
  decltype(&::IMAGetDecompressedSize) IMAGetDecompressedSize = nullptr;
  decltype(&::IMAGetCompSizeBySize) IMAGetCompSizeBySize = nullptr;
  decltype(&::IMAGetDecompSizeBySize) IMAGetDecompSizeBySize = nullptr;
  decltype(&::IMACompressBlock) IMACompressBlock = nullptr;
  decltype(&::IMADecompressBlock) IMADecompressBlock = nullptr;
  decltype(&::IMACompress) IMACompress = nullptr;
  decltype(&::IMADecompress) IMADecompress = nullptr;
  decltype(&::IsHeaderSupported) IsHeaderSupported = nullptr;
  decltype(&::GetDLLVersion) GetDLLVersion = nullptr;
  // Optional: null with an older library, which reports no progress.
  decltype(&::IMASetProgressCallback) IMASetProgressCallback = nullptr;
};

// Tests may fill the slots with functions of their own.
extern TIMABinding IMAHeader;

// Loads the library from program_directory and fills all 18 slots, and the optional one when the
// library has it. True only when everything
// succeeded; a library that lacks an entry point stays loaded.
bool LoadIMALibrary(const std::string& program_directory);
// Releases the library if loaded.
void UnloadIMALibrary();
// LoadIMALibrary, then the version gate; on failure writes the "Error: " line and its reason.
// The library may stay loaded then: UnloadIMALibrary releases it.
bool LoadSupportedIMALibrary(const std::string& program_directory);

// The version gate. reported receives the version GetDLLVersion reported.
bool IsIMAVersionSupported(TIMAVersion& reported);
bool IsKnownIMAVersion(std::int32_t major, std::int32_t minor, std::int32_t build);

// The name of a negative result of the library, as the error lines show it.
const char* IMAErrorName(std::int32_t code);
