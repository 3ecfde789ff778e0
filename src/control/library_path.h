// Where the tool looks for its run-time libraries: beside its own executable, never elsewhere.
#pragma once

#include <string>

#include "platform.h"

// The executable's directory, up to and including its last delimiter; empty when unknown.
std::string ProgramDirectory();

// The path to load file_name from: the bare name when directory is empty (the system's search
// then finds it), else directory + file_name made absolute and normalised.
std::string LibraryPath(const std::string& directory, const char* file_name);

// Resolves one entry point by name into its typed slot; false when the library lacks it.
template <typename Slot>
bool ResolveEntryPoint(void* library, Slot& slot, const char* name) {
  slot = reinterpret_cast<Slot>(platform::SharedLibrarySymbol(library, name));
  return slot != nullptr;
}
