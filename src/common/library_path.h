// Where the tool looks for its run-time libraries: beside its own executable, never elsewhere.
#pragma once

#include <string>

#include "platform/platform.h"

// The executable's directory, up to and including its last delimiter; empty when unknown.
std::string ProgramDirectory();
// The executable's file name, as the usage screens show it ("xapack.exe" on Windows, a copy's
// own name); fallback when the system does not tell.
std::string ExecutableFileName(const char* fallback);

// The path to load file_name from: directory + file_name made absolute and normalised, in its
// network form when it lies on a drive mapped to a network share; empty when directory is. A
// bare name is never given: the system's search would take a file of that name from wherever
// it finds one first (the current folder, PATH, LD_LIBRARY_PATH).
std::string LibraryPath(const std::string& directory, const char* file_name);

// Opens the library file_name by the path rule; on failure keeps the loader's text as the
// library failure. With no directory (the program's own path could not be read) nothing is
// loaded.
void* OpenLibraryBesideProgram(const std::string& directory, const char* file_name);

// Why the last library load failed: the loader's text, or the first entry point that was
// missing. Emptied by each OpenLibraryBesideProgram.
const std::string& LibraryLoadFailure();
// Writes "Error: Cannot load required library" for file_name and, on standard error, the library
// failure as its reason.
void ReportLibraryLoadFailure(const char* file_name);
// Keeps reason as the library failure unless one is kept already.
void NoteLibraryLoadFailure(std::string reason);

// Resolves one entry point into its typed slot under the name this system's library exports
// for decorated_name (the Windows export name); false, with the library failure noted, when the
// library lacks it.
template <typename Slot>
bool ResolveEntryPoint(void* library, Slot& slot, std::string_view decorated_name) {
  const std::string name = platform::ExportName(decorated_name);
  slot = reinterpret_cast<Slot>(platform::SharedLibrarySymbol(library, name.c_str()));
  if (slot == nullptr) NoteLibraryLoadFailure("missing entry point \"" + name + "\"");
  return slot != nullptr;
}

// The same for an optional entry point: the slot stays null where the library lacks it, and
// nothing is noted.
template <typename Slot>
void ResolveOptionalEntryPoint(void* library, Slot& slot, std::string_view decorated_name) {
  slot = reinterpret_cast<Slot>(
      platform::SharedLibrarySymbol(library, platform::ExportName(decorated_name).c_str()));
}
