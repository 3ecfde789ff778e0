// A batch's compressor threads: the blocks of every track its jobs compress, shared out among the
// cores. Each job compresses its own track's blocks on its own thread, so that many short files
// take one core each; a core no job uses (fewer files left than cores, or a job waiting for
// memory) helps the track with the most blocks left, so that a long file gets the cores the
// others leave. Blocks are independent and each is encoded by the compressor library's
// IMACompressBlock, so the bytes are those of a single run, however the blocks were shared out.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

class TBlockPool {
 public:
  // cores: the threads that may compute at once, the jobs' own included. The helpers start here
  // and end in the destructor; the compressor library must stay loaded until then.
  explicit TBlockPool(int cores);
  ~TBlockPool();
  TBlockPool(const TBlockPool&) = delete;
  TBlockPool& operator=(const TBlockPool&) = delete;

  // A job's thread starts or stops computing: while it runs its stages it holds a core, and
  // while it waits (for memory, say) it gives it to the helpers.
  void HoldCore();
  void GiveCore();

  // On a job's thread, which holds a core: encodes `blocks` blocks of samples_per_block
  // interleaved samples of `channels` channels from samples into 2048-byte blocks at out.
  // Returns null, or the reason it failed (the library's error name).
  const char* Compress(std::int32_t channels, std::int32_t samples_per_block,
                       const std::int16_t* samples, std::size_t blocks, std::uint8_t* out);

  // Blocks encoded so far, of every track.
  std::int64_t BlocksDone() const { return blocks_done_.load(std::memory_order_relaxed); }

 private:
  struct TTrackWork;
  void Help();
  // Encodes blocks of work until none is left (or the cores are over-full, when asked to back
  // off), through the handle in `handle` for work's channel count (made when -1).
  void EncodeBlocks(TTrackWork& work, std::int32_t& handle, bool back_off);

  const int cores_;
  std::mutex lock_;
  std::condition_variable work_ready_;  // a track was added or a core was given back
  std::condition_variable track_done_;  // a helper finished its blocks of a track
  std::vector<TTrackWork*> tracks_;     // the tracks whose blocks helpers may take
  std::atomic<int> computing_{0};       // threads holding a core (changed under lock_)
  bool stopping_ = false;
  std::atomic<std::int64_t> blocks_done_{0};
  std::vector<std::thread> helpers_;
};
