#include "ima_track_encoder.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "ima_usable_cores.h"

namespace imamgr {
namespace {

constexpr int kMaxThreads = 256;

// Says once a process, in one line on standard error, that the knob's text is not a positive
// number.
void WarnOfThreadsKnob(const char* text) {
  static std::atomic<bool> warned{false};
  if (warned.exchange(true)) return;
  std::fputs(ThreadsKnobWarning(text).c_str(), stderr);
  std::fflush(stderr);
}

int ThreadsFromEnvironment() {
  const char* text = std::getenv("XAPACK_IMA_THREADS");
  int threads = 0;
  if (ReadThreadsKnob(text, threads) == TThreadsKnob::NotANumber) WarnOfThreadsKnob(text);
  return threads;
}

TIMASearchKernel KernelFromEnvironment() {
  return KernelOfKnob(std::getenv("XAPACK_IMA_KERNEL"), ThisIMAProcessor());
}

struct TTrackJob {
  const TIMABlockLayout* Layout;
  TIMASearchKernel Kernel;
  const std::int16_t* Samples;
  std::size_t SampleCount;
  std::uint8_t* Out;
  std::size_t BlockCount;
  const std::int16_t* LastBlock;  // the last block's samples, padded with silence
  std::atomic<std::size_t> NextBlock{0};
  std::atomic<std::size_t> DoneBlocks{0};
  std::atomic<bool> OutOfMemory{false};
};

// progress is given only to the calling thread, which reports after each block of its own (the
// count done rises with each report, as every block's count is a later one).
void EncodeBlocks(TTrackJob& job, const TIMATrackProgress* progress) {
  try {
    TIMAEncoderScratch scratch;
    scratch.Kernel = job.Kernel;
    const TIMABlockLayout& layout = *job.Layout;
    const auto per_block = static_cast<std::size_t>(layout.SamplesPerBlock());
    for (;;) {
      const std::size_t b = job.NextBlock.fetch_add(1, std::memory_order_relaxed);
      if (b >= job.BlockCount || job.OutOfMemory.load(std::memory_order_relaxed)) return;
      const std::int16_t* in =
          b + 1 == job.BlockCount ? job.LastBlock : job.Samples + b * per_block;
      EncodeIMABlock(layout, in, job.Out + b * static_cast<std::size_t>(layout.BlockBytes),
                     scratch);
      const std::size_t done = job.DoneBlocks.fetch_add(1, std::memory_order_relaxed) + 1;
      // The last report, with every block done, comes once the helpers have finished.
      if (progress != nullptr && done < job.BlockCount) {
        progress->Report(progress->Context, done, job.BlockCount);
      }
    }
  } catch (const std::bad_alloc&) {
    job.OutOfMemory.store(true);
  }
}

}  // namespace

std::string ThreadsKnobWarning(const char* text) {
  std::string shown;
  std::size_t n = 0;
  for (; n < 40 && text[n] != '\0'; ++n) {
    const auto c = static_cast<unsigned char>(text[n]);
    shown += c < 0x20 || c == 0x7f ? '?' : static_cast<char>(c);
  }
  if (text[n] != '\0') shown += "...";
  return "Warning: XAPACK_IMA_THREADS=\"" + shown + "\" is not a positive number; it is ignored.\n";
}

TIMASearchKernel KernelOfKnob(const char* text, const TIMAProcessorFeatures& processor) {
  const struct {
    const char* Name;
    TIMASearchKernel Kernel;
  } names[] = {{"portable", TIMASearchKernel::Portable},
               {"avx2", TIMASearchKernel::AVX2},
               {"avx512", TIMASearchKernel::AVX512}};
  for (const auto& name : names) {
    if (text != nullptr && std::strcmp(text, name.Name) == 0 &&
        IMASearchKernelAvailable(name.Kernel, processor)) {
      return name.Kernel;
    }
  }
  return FastestIMASearchKernel(processor);
}

TThreadsKnob ReadThreadsKnob(const char* text, int& threads) {
  threads = 0;
  if (text == nullptr || *text == '\0') return TThreadsKnob::Unset;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || value < 1) return TThreadsKnob::NotANumber;
  threads = static_cast<int>(std::min<long>(value, kMaxThreads));
  return TThreadsKnob::Threads;
}

std::size_t EncoderThreadBytes(const TIMABlockLayout& layout) {
  const auto frames = static_cast<std::size_t>(layout.FramesPerBlock);
  const std::size_t states = 2 * IMASearchStates() * (sizeof(std::int64_t) + sizeof(std::uint64_t));
  const std::size_t codes = static_cast<std::size_t>(2 * kIMASearchCommit) * IMASearchCodeRow();
  // the search's nibbles, and three rows for the reserves' top index
  const std::size_t nibbles = 4 * frames;
  // and a margin for the thread's stack, where one sample's step keeps its sources (the moves'
  // costs and predictors included) and a target's moves (up to about 56 KB)
  return states + codes + nibbles + 64 * 1024;
}

int EncoderThreadCount(const TIMABlockLayout& layout, std::size_t sample_count) {
  const std::size_t blocks = std::max<std::size_t>(1, BlocksForSamples(layout, sample_count));
  const int asked = ThreadsFromEnvironment();
  if (asked > 0)
    return static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(asked), blocks));
  const auto cores = static_cast<std::size_t>(std::clamp(UsableCores(), 1, kMaxThreads));
  // The threads' scratch may take a twelfth of the PCM and a fixed 2 MiB beside it, so that a
  // short clip gets every core too; one block of padding is made once, for the last block.
  const std::size_t block_bytes = static_cast<std::size_t>(layout.SamplesPerBlock()) * 2;
  // A block's samples (fewer than two a byte) take less than the fixed budget.
  static_assert(kFixedThreadBudget > 2 * 2 * kIMAMaxBlockBytes);
  const std::size_t budget = sample_count * sizeof(std::int16_t) / 12 + kFixedThreadBudget;
  const std::size_t allowance = (budget - block_bytes) / EncoderThreadBytes(layout);
  return static_cast<int>(std::max<std::size_t>(1, std::min({cores, blocks, allowance})));
}

std::size_t BlocksForSamples(const TIMABlockLayout& layout, std::size_t sample_count) {
  const auto per_block = static_cast<std::size_t>(layout.SamplesPerBlock());
  return (sample_count + per_block - 1) / per_block;
}

bool EncodeIMATrack(const TIMABlockLayout& layout, const std::int16_t* samples,
                    std::size_t sample_count, std::uint8_t* out, int threads,
                    const TIMATrackProgress* progress) {
  TTrackJob job;
  job.Layout = &layout;
  job.Kernel = KernelFromEnvironment();
  job.Samples = samples;
  job.SampleCount = sample_count;
  job.Out = out;
  job.BlockCount = BlocksForSamples(layout, sample_count);
  if (job.BlockCount == 0) return true;
  // The last block: what is left of the samples, then silence.
  const auto per_block = static_cast<std::size_t>(layout.SamplesPerBlock());
  const std::size_t last = (job.BlockCount - 1) * per_block;
  std::vector<std::int16_t> padded;
  try {
    padded.assign(per_block, 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  std::copy(samples + last, samples + sample_count, padded.begin());
  job.LastBlock = padded.data();
  std::vector<std::thread> helpers;
  try {
    helpers.reserve(static_cast<std::size_t>(std::max(threads - 1, 0)));
    for (int i = 1; i < threads; ++i) {
      helpers.emplace_back([&job] { EncodeBlocks(job, nullptr); });
    }
  } catch (const std::system_error&) {
    // Fewer threads than asked: the ones there are, and this one, share the blocks.
  } catch (const std::bad_alloc&) {
  }
  if (progress != nullptr && progress->Report == nullptr) progress = nullptr;
  EncodeBlocks(job, progress);
  for (std::thread& helper : helpers) helper.join();
  const bool complete = !job.OutOfMemory.load();
  if (progress != nullptr && complete)
    progress->Report(progress->Context, job.BlockCount, job.BlockCount);
  return complete;
}

}  // namespace imamgr
