// Which WAV files libsndfile 1.2.0 would never finish opening: its reader of 'LIST' and 'INFO'
// chunks (wavlike_subchunk_parse) goes round for ever, without reading or seeking, on some
// damaged entry sizes, and so can its header walk in a file longer than 4 GiB; no budget of our
// calls can stop either from outside.
#pragma once

#include <cstdint>

#include "byte_stream.h"

namespace adr_impl {

// True when opening this RIFF, RIFX or RF64 WAVE file with libsndfile would not end: its
// header walk is followed as libsndfile takes it, with libsndfile's own header cache, up to
// each top-level list, and each list is read as libsndfile reads it. False for every other file.
bool WaveListStallsLibsndfile(TByteStream& stream, std::int64_t size);

}  // namespace adr_impl
