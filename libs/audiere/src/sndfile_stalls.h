// Which files libsndfile 1.2.0 would never finish opening, going round for ever inside its
// header readers without a read or seek that a budget of our calls could stop: WAV, RIFX and
// RF64 whose lists (wavlike_subchunk_parse) hold certain damaged entry sizes, the same longer
// than 4 GiB whose header walk jumps back by a chunk's size, and 8SVX or 16SV whose
// annotations jump back or fill libsndfile's header cache.
#pragma once

#include <cstdint>

#include "byte_stream.h"

namespace adr_impl {

// True when opening this RIFF, RIFX or RF64 WAVE file, or this 8SVX or 16SV file, with
// libsndfile would not end: its header walk is followed step by step as libsndfile takes it,
// with libsndfile's own header cache, and each list is read as libsndfile reads it. False for
// every other file.
bool LibsndfileNeverFinishesOpening(TByteStream& stream, std::int64_t size);

}  // namespace adr_impl
