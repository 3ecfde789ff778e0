// The module `Audiere`: the decoding library's handle and its 21 entry points, loaded at run
// time from the executable's directory.
#pragma once

#include <string>

#include "audiere_abi.h"

struct TAudiereBinding {
  void* Handle = nullptr;
  decltype(&::AdrGetVersion) AdrGetVersion = nullptr;
  decltype(&::AdrGetSupportedFileFormats) AdrGetSupportedFileFormats = nullptr;
  decltype(&::AdrGetSupportedAudioDevices) AdrGetSupportedAudioDevices = nullptr;
  decltype(&::AdrGetSampleSize) AdrGetSampleSize = nullptr;
  decltype(&::AdrOpenDevice) AdrOpenDevice = nullptr;
  decltype(&::AdrOpenSampleSource) AdrOpenSampleSource = nullptr;
  decltype(&::AdrOpenSampleSourceFromFile) AdrOpenSampleSourceFromFile = nullptr;
  decltype(&::AdrCreateTone) AdrCreateTone = nullptr;
  decltype(&::AdrCreateSquareWave) AdrCreateSquareWave = nullptr;
  decltype(&::AdrCreateWhiteNoise) AdrCreateWhiteNoise = nullptr;
  decltype(&::AdrCreatePinkNoise) AdrCreatePinkNoise = nullptr;
  decltype(&::AdrCreateLoopPointSource) AdrCreateLoopPointSource = nullptr;
  decltype(&::AdrOpenSound) AdrOpenSound = nullptr;
  decltype(&::AdrCreateSampleBuffer) AdrCreateSampleBuffer = nullptr;
  decltype(&::AdrCreateSampleBufferFromSource) AdrCreateSampleBufferFromSource = nullptr;
  decltype(&::AdrOpenSoundEffect) AdrOpenSoundEffect = nullptr;
  decltype(&::AdrOpenFile) AdrOpenFile = nullptr;
  decltype(&::AdrCreateMemoryFile) AdrCreateMemoryFile = nullptr;
  decltype(&::AdrEnumerateCDDevices) AdrEnumerateCDDevices = nullptr;
  decltype(&::AdrOpenCDDevice) AdrOpenCDDevice = nullptr;
  decltype(&::AdrOpenMIDIDevice) AdrOpenMIDIDevice = nullptr;
  // Optional: null with a library that lacks them.
  decltype(&::AdrGetSourceDamage) AdrGetSourceDamage = nullptr;
  decltype(&::AdrGetOpenFailure) AdrGetOpenFailure = nullptr;
};

// Tests may fill the slots with functions of their own.
extern TAudiereBinding Audiere;

// Loads the library from program_directory and fills all 21 slots; on a missing entry point
// the library is released again. True only when everything succeeded.
bool LoadAudiereLibrary(const std::string& program_directory);
// Releases the library if loaded and empties the handle; a second call does nothing. Also runs
// at program termination.
void UnloadAudiereLibrary();
