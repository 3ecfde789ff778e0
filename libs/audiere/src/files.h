// The library's own files: one on disk and one in memory, both behind adr::File.
#pragma once

#include <cstdint>

#include "audiere_abi.h"

namespace adr_impl {

// A regular file on disk; null when it is missing or no regular file. Writeable opens it for
// reading and writing, creating it when missing.
adr::File* OpenDiskFile(const char* name, bool writeable);
// A growable file in memory that starts as a copy of size bytes.
adr::File* CreateMemoryFile(const void* buffer, std::int32_t size);

}  // namespace adr_impl
