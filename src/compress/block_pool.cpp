#include "compress/block_pool.h"

#include <algorithm>
#include <exception>

#include "common/ima_binding.h"
#include "xa/xa_header.h"

struct TBlockPool::TTrackWork {
  std::int32_t Channels = 0;
  std::int32_t SamplesPerBlock = 0;
  const std::int16_t* Samples = nullptr;
  std::size_t Blocks = 0;
  std::uint8_t* Out = nullptr;
  std::atomic<std::size_t> Next{0};  // the next block to take
  int Helpers = 0;                   // helpers encoding its blocks now (under lock_)
  std::atomic<const char*> Failure{nullptr};

  std::size_t Left() const {
    const std::size_t next = Next.load(std::memory_order_relaxed);
    return next >= Blocks || Failure.load() != nullptr ? 0 : Blocks - next;
  }
};

TBlockPool::TBlockPool(int cores) : cores_(std::max(cores, 1)) {
  try {
    for (int i = 1; i < cores_; ++i) helpers_.emplace_back([this] { Help(); });
  } catch (const std::exception&) {
    // No thread (std::system_error) or no memory for one: fewer helpers than cores; the jobs
    // and the helpers there are share the blocks.
  }
}

TBlockPool::~TBlockPool() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    stopping_ = true;
  }
  work_ready_.notify_all();
  for (std::thread& helper : helpers_) helper.join();
}

void TBlockPool::HoldCore() {
  std::lock_guard<std::mutex> guard(lock_);
  computing_.fetch_add(1);
}

void TBlockPool::GiveCore() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    computing_.fetch_sub(1);
  }
  work_ready_.notify_all();
}

void TBlockPool::EncodeBlocks(TTrackWork& work, std::int32_t& handle, bool back_off) {
  if (handle < 0) {
    handle = IMAHeader.GetIMAManager(kXACompressedBlockSize, 0, work.Channels, &kIMAManagerGuid);
    if (handle < 0) {
      const char* expected = nullptr;
      work.Failure.compare_exchange_strong(expected, IMAErrorName(handle));
      return;
    }
  }
  const auto per_block = static_cast<std::size_t>(work.SamplesPerBlock);
  for (;;) {
    // A job that took its core back has it before a helper's next block.
    if (back_off && computing_.load(std::memory_order_relaxed) > cores_) return;
    if (work.Failure.load() != nullptr) return;
    const std::size_t b = work.Next.fetch_add(1, std::memory_order_relaxed);
    if (b >= work.Blocks) return;
    const std::int32_t result =
        IMAHeader.IMACompressBlock(handle, work.Samples + b * per_block,
                                   work.Out + b * static_cast<std::size_t>(kXACompressedBlockSize));
    if (result < 0) {
      const char* expected = nullptr;
      work.Failure.compare_exchange_strong(expected, IMAErrorName(result));
      return;
    }
    blocks_done_.fetch_add(1, std::memory_order_relaxed);
  }
}

void TBlockPool::Help() {
  // One compressor handle for each channel count met, kept for the helper's life.
  std::int32_t handles[IMA_MAX_CHANNELS + 1];
  std::fill(std::begin(handles), std::end(handles), -1);
  std::unique_lock<std::mutex> held(lock_);
  for (;;) {
    TTrackWork* work = nullptr;
    work_ready_.wait(held, [&] {
      if (stopping_) return true;
      if (computing_.load() >= cores_) return false;
      // The track with the most blocks left ends last: it gains most from another core.
      for (TTrackWork* track : tracks_) {
        if (track->Left() > 0 && (work == nullptr || track->Left() > work->Left())) work = track;
      }
      return work != nullptr;
    });
    if (stopping_) break;
    ++work->Helpers;
    computing_.fetch_add(1);
    held.unlock();
    EncodeBlocks(*work, handles[work->Channels], true);
    held.lock();
    computing_.fetch_sub(1);
    --work->Helpers;
    track_done_.notify_all();
  }
  held.unlock();
  for (std::int32_t handle : handles) {
    if (handle >= 0) IMAHeader.ReleaseIMAManager(handle);
  }
}

const char* TBlockPool::Compress(std::int32_t channels, std::int32_t samples_per_block,
                                 const std::int16_t* samples, std::size_t blocks,
                                 std::uint8_t* out) {
  if (blocks == 0) return nullptr;
  if (channels < 1 || channels > IMA_MAX_CHANNELS)
    return IMAErrorName(IMA_HANDLER_INVALID_ARGUMENT);
  TTrackWork work;
  work.Channels = channels;
  work.SamplesPerBlock = samples_per_block;
  work.Samples = samples;
  work.Blocks = blocks;
  work.Out = out;
  {
    std::lock_guard<std::mutex> guard(lock_);
    tracks_.push_back(&work);
  }
  work_ready_.notify_all();
  std::int32_t handle = -1;
  EncodeBlocks(work, handle, false);
  if (handle >= 0) IMAHeader.ReleaseIMAManager(handle);
  {
    // The blocks helpers still encode end soon; meanwhile this core is theirs.
    std::unique_lock<std::mutex> held(lock_);
    tracks_.erase(std::find(tracks_.begin(), tracks_.end(), &work));
    computing_.fetch_sub(1);
    work_ready_.notify_all();
    track_done_.wait(held, [&] { return work.Helpers == 0; });
    computing_.fetch_add(1);
  }
  return work.Failure.load();
}
