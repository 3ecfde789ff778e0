// Encoding a whole track: its blocks are independent, so they are shared out among threads inside
// the library. The result does not depend on how many threads took part.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "ima_block_codec.h"

namespace imamgr {

// Working memory of one encoding thread for blocks of the given layout: the search's scratch and
// a margin for the thread's stack.
std::size_t EncoderThreadBytes(const TIMABlockLayout& layout);

// What the threads' scratch may take beside a twelfth of the samples' bytes: enough for every
// core of a large machine on a short clip.
inline constexpr std::size_t kFixedThreadBudget = 2u << 20;

// What the XAPACK_IMA_THREADS text (nullptr where it is not set) asks: nothing where it is unset
// or empty, a thread count (threads, at most 256) where it is a positive number.
enum class TThreadsKnob { Unset, Threads, NotANumber };
TThreadsKnob ReadThreadsKnob(const char* text, int& threads);
// The line said of a knob text that is not a positive number: at most its first 40 bytes, each
// control byte shown as '?'.
std::string ThreadsKnobWarning(const char* text);

// The search kernel that the XAPACK_IMA_KERNEL text (nullptr where it is not set) asks on a
// processor with the given features: portable, avx2 or avx512 where the processor runs that
// kernel, else the fastest it runs. A testing and benchmarking knob, as the output is the same.
TIMASearchKernel KernelOfKnob(const char* text, const TIMAProcessorFeatures& processor);

// Threads to use for sample_count samples: XAPACK_IMA_THREADS when it is a positive number (a
// testing and benchmarking knob, taken as it is; any other text is ignored, and said so once on
// standard error), else every core the process may run on (UsableCores), but no more
// than the memory allowance pays for: the compressed blocks are a quarter of the samples' bytes,
// and all the threads' scratch together stays within a twelfth of them plus kFixedThreadBudget,
// so that encoding needs at most a third of the samples' size and 2 MiB. Never more than there
// are blocks, and at least 1.
int EncoderThreadCount(const TIMABlockLayout& layout, std::size_t sample_count);

// Blocks needed for sample_count interleaved samples, the last one padded with silence.
std::size_t BlocksForSamples(const TIMABlockLayout& layout, std::size_t sample_count);

// Told how many blocks of a track are done: on the thread that called EncodeIMATrack, one call
// at a time, done rising, the last call with done == total.
struct TIMATrackProgress {
  void (*Report)(void* context, std::size_t done, std::size_t total) = nullptr;
  void* Context = nullptr;
};

// Encodes sample_count interleaved samples into BlocksForSamples blocks at out, on up to threads
// threads (the calling thread included), telling progress (when given) as blocks complete. False
// only when memory ran out; out is then partly written.
bool EncodeIMATrack(const TIMABlockLayout& layout, const std::int16_t* samples,
                    std::size_t sample_count, std::uint8_t* out, int threads,
                    const TIMATrackProgress* progress = nullptr);

}  // namespace imamgr
