// Encoding a whole track: its blocks are independent, so they are shared out among threads inside
// the library. The result does not depend on how many threads took part.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ima_block_codec.h"

namespace imamgr {

// Working memory of one encoding thread, counted against the track's size so that a short track
// does not get more threads than its memory allowance pays for.
inline constexpr std::size_t kEncoderThreadBytes = 64 * 1024;

// Threads to use for block_count blocks of sample_count samples: XAPACK_IMA_THREADS when it is a
// positive number (a testing and benchmarking knob), else every core the machine has; never more
// than there are blocks, nor more than a twelfth of the samples' bytes pays for, and at least 1.
int EncoderThreadCount(std::size_t block_count, std::size_t sample_count);

// Blocks needed for sample_count interleaved samples, the last one padded with silence.
std::size_t BlocksForSamples(const TIMABlockLayout& layout, std::size_t sample_count);

// Encodes sample_count interleaved samples into BlocksForSamples blocks at out, on up to threads
// threads (the calling thread included). False only when memory ran out; out is then partly
// written.
bool EncodeIMATrack(const TIMABlockLayout& layout, const std::int16_t* samples,
                    std::size_t sample_count, std::uint8_t* out, int threads);

}  // namespace imamgr
