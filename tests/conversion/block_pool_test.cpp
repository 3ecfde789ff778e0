// The batch's compressor threads against a stand-in compressor: every block of every track is
// encoded once, into its own place, whichever thread takes it; a handle or a block the library
// refuses fails its track with the library's error name; a job that takes its core back gets it
// before a helper's next block; a pool whose helpers cannot start encodes on the jobs' threads.
#include "compress/block_pool.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "common/ima_binding.h"
#include "xa/xa_header.h"

namespace {

constexpr std::size_t kBlockBytes = kXACompressedBlockSize;

// The stand-in's block: byte i is the block's first sample value plus i, so that each block
// shows where it came from. A first sample value of kFailingSample is refused.
constexpr std::int16_t kFailingSample = -7;
constexpr std::int32_t kRefusedBlock = IMA_HANDLER_INVALID_HANDLE;

struct TStandIn {
  std::atomic<int> HandlesMade{0};
  std::atomic<int> HandlesReleased{0};
  std::int32_t RefusedChannels = 0;  // GetIMAManager refuses this channel count
  // Called with each block before it is encoded, on the thread that encodes it.
  void (*BeforeBlock)(std::int16_t first_sample) = nullptr;
};
TStandIn StandIn;

std::int32_t IMA_CALL MakeHandle(std::int32_t block_size, std::int32_t, std::int32_t channels,
                                 const void* guid) {
  if (block_size != kXACompressedBlockSize || guid == nullptr) return IMA_HANDLER_INVALID_ARGUMENT;
  if (channels == StandIn.RefusedChannels) return IMA_HANDLER_OUT_OF_MEMORY;
  return StandIn.HandlesMade.fetch_add(1);
}

std::int32_t IMA_CALL ReleaseHandle(std::int32_t) {
  StandIn.HandlesReleased.fetch_add(1);
  return 0;
}

std::int32_t IMA_CALL EncodeBlock(std::int32_t, const std::int16_t* samples, std::uint8_t* out) {
  if (StandIn.BeforeBlock != nullptr) StandIn.BeforeBlock(samples[0]);
  if (samples[0] == kFailingSample) return kRefusedBlock;
  for (std::size_t i = 0; i < kBlockBytes; ++i) out[i] = static_cast<std::uint8_t>(samples[0] + i);
  return static_cast<std::int32_t>(kBlockBytes);
}

class BlockPoolTest : public testing::Test {
 protected:
  void SetUp() override {
    IMAHeader = TIMABinding{};
    IMAHeader.GetIMAManager = MakeHandle;
    IMAHeader.ReleaseIMAManager = ReleaseHandle;
    IMAHeader.IMACompressBlock = EncodeBlock;
    StandIn.HandlesMade = 0;
    StandIn.HandlesReleased = 0;
    StandIn.RefusedChannels = 0;
    StandIn.BeforeBlock = nullptr;
  }
  void TearDown() override { IMAHeader = TIMABinding{}; }
};

// A track of `blocks` blocks of samples_per_block values, block b's values all first + b.
struct TTrack {
  TTrack(std::int32_t channels, std::int32_t samples_per_block, std::size_t blocks,
         std::int16_t first = 0)
      : Channels(channels),
        SamplesPerBlock(samples_per_block),
        Blocks(blocks),
        Samples(blocks * static_cast<std::size_t>(samples_per_block)),
        Out(blocks * kBlockBytes) {
    for (std::size_t b = 0; b < blocks; ++b) {
      for (std::int32_t i = 0; i < samples_per_block; ++i) {
        Samples[b * static_cast<std::size_t>(samples_per_block) + static_cast<std::size_t>(i)] =
            static_cast<std::int16_t>(first + static_cast<std::int16_t>(b));
      }
    }
  }
  const char* CompressOn(TBlockPool& pool) {
    pool.HoldCore();
    const char* failure =
        pool.Compress(Channels, SamplesPerBlock, Samples.data(), Blocks, Out.data());
    pool.GiveCore();
    return failure;
  }
  // Whether every block holds its own stand-in encoding.
  bool EachBlockInPlace() const {
    for (std::size_t b = 0; b < Blocks; ++b) {
      const std::int16_t first = Samples[b * static_cast<std::size_t>(SamplesPerBlock)];
      for (std::size_t i = 0; i < kBlockBytes; ++i) {
        if (Out[b * kBlockBytes + i] != static_cast<std::uint8_t>(first + i)) return false;
      }
    }
    return true;
  }

  std::int32_t Channels;
  std::int32_t SamplesPerBlock;
  std::size_t Blocks;
  std::vector<std::int16_t> Samples;
  std::vector<std::uint8_t> Out;
};

TEST_F(BlockPoolTest, EncodesEveryBlockOfTracksCompressedAtOnce) {
  std::vector<TTrack> tracks;
  tracks.emplace_back(1, 2041, 300);
  tracks.emplace_back(2, 4082, 40, 1000);
  tracks.emplace_back(8, 8 * 254, 5, 2000);
  tracks.emplace_back(2, 4082, 1, 3000);
  {
    TBlockPool pool(4);
    std::vector<std::thread> jobs;
    std::vector<const char*> failures(tracks.size(), "not run");
    for (std::size_t t = 0; t < tracks.size(); ++t) {
      jobs.emplace_back([&, t] { failures[t] = tracks[t].CompressOn(pool); });
    }
    for (std::thread& job : jobs) job.join();
    for (std::size_t t = 0; t < tracks.size(); ++t) {
      EXPECT_EQ(failures[t], nullptr) << t;
      EXPECT_TRUE(tracks[t].EachBlockInPlace()) << t;
    }
    EXPECT_EQ(pool.BlocksDone(), 346);
  }
  // Every handle the jobs and the helpers made is given back, the helpers' when they end.
  EXPECT_GT(StandIn.HandlesMade.load(), 0);
  EXPECT_EQ(StandIn.HandlesReleased.load(), StandIn.HandlesMade.load());
}

TEST_F(BlockPoolTest, RefusesWhatItCannotEncodeAndHasNothingToDoForNoBlocks) {
  TBlockPool pool(0);  // no helper: the job's own core only
  TTrack track(2, 4082, 1);
  pool.HoldCore();
  EXPECT_EQ(pool.Compress(2, 4082, track.Samples.data(), 0, track.Out.data()), nullptr);
  for (std::int32_t channels : {0, -1, IMA_MAX_CHANNELS + 1}) {
    EXPECT_STREQ(pool.Compress(channels, 4082, track.Samples.data(), 1, track.Out.data()),
                 IMAErrorName(IMA_HANDLER_INVALID_ARGUMENT))
        << channels;
  }
  pool.GiveCore();
  EXPECT_EQ(StandIn.HandlesMade.load(), 0);
  EXPECT_EQ(pool.BlocksDone(), 0);
}

TEST_F(BlockPoolTest, AHandleTheLibraryRefusesFailsTheTrackOnEveryThread) {
  StandIn.RefusedChannels = 3;
  TBlockPool pool(3);
  TTrack refused(3, 3 * 600, 50);
  TTrack other(2, 4082, 20);
  EXPECT_STREQ(refused.CompressOn(pool), "Handler_OutOfMemory");
  EXPECT_EQ(other.CompressOn(pool), nullptr);
  EXPECT_TRUE(other.EachBlockInPlace());
}

// The stand-in's threads, told apart for the tests below: the first blocks wait at a gate.
std::thread::id JobThread;
std::atomic<int> BlocksStarted{0};
std::atomic<bool> GateOpen{false};
std::atomic<bool> HelperFailed{false};
std::mutex AfterGateLock;
std::set<std::thread::id> ThreadsAfterGate;

void WaitForGate() {
  while (!GateOpen.load()) std::this_thread::yield();
}

void ResetGate() {
  JobThread = std::this_thread::get_id();
  BlocksStarted = 0;
  GateOpen = false;
  HelperFailed = false;
  ThreadsAfterGate.clear();
}

// While the job's first block and a helper's block are under way, a third thread takes its core
// back: the helper ends with its block, and every later block is the job's.
TEST_F(BlockPoolTest, AJobThatTakesItsCoreBackHasItBeforeAHelpersNextBlock) {
  ResetGate();
  StandIn.BeforeBlock = [](std::int16_t) {
    if (GateOpen.load()) {
      std::lock_guard<std::mutex> guard(AfterGateLock);
      ThreadsAfterGate.insert(std::this_thread::get_id());
      return;
    }
    // The job holds its first block until the gate opens, so the second is the helper's.
    if (BlocksStarted.fetch_add(1) < 2) WaitForGate();
  };
  TBlockPool pool(2);
  TTrack track(2, 4082, 60);
  std::atomic<bool> compressed{false};
  std::thread other_job([&] {
    while (BlocksStarted.load() < 2) std::this_thread::yield();
    pool.HoldCore();
    GateOpen = true;
    while (!compressed.load()) std::this_thread::yield();
    pool.GiveCore();
  });
  EXPECT_EQ(track.CompressOn(pool), nullptr);
  compressed = true;
  other_job.join();
  EXPECT_TRUE(track.EachBlockInPlace());
  EXPECT_EQ(pool.BlocksDone(), 60);
  EXPECT_EQ(ThreadsAfterGate, std::set<std::thread::id>{JobThread});
}

// A helper's block fails while the job's first block waits: the helper, back among the tracks,
// finds nothing left to take of the failed one, and the job stops after its block.
TEST_F(BlockPoolTest, ABlockThatFailsEndsTheTrack) {
  ResetGate();
  StandIn.BeforeBlock = [](std::int16_t first) {
    if (std::this_thread::get_id() == JobThread) {
      if (first == 0) WaitForGate();
    } else if (first == kFailingSample) {
      HelperFailed = true;
    }
  };
  TBlockPool pool(2);
  TTrack track(2, 4082, 100);
  // Every block but the first fails.
  std::fill(track.Samples.begin() + 4082, track.Samples.end(), kFailingSample);
  std::thread opener([&] {
    while (!HelperFailed.load() && !GateOpen.load()) std::this_thread::yield();
    // The helper is back among the tracks by then (the outcome does not depend on it).
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    GateOpen = true;
  });
  EXPECT_STREQ(track.CompressOn(pool), "Handler_InvalidHandle");
  GateOpen = true;  // when the job took a failing block itself
  opener.join();
  EXPECT_LE(pool.BlocksDone(), 1);
}

// No thread can start (a process limit of 0, which root is exempt from: the child becomes
// nobody): the pool has no helpers, and the job's thread encodes every block.
TEST_F(BlockPoolTest, HelpersThatCannotStartLeaveTheBlocksToTheJobs) {
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
    prctl(PR_SET_DUMPABLE, 1);  // the sanitizers' leak check reads this process's maps
    rlimit saved{};
    getrlimit(RLIMIT_NPROC, &saved);
    rlimit none = saved;
    none.rlim_cur = 0;
    if (setrlimit(RLIMIT_NPROC, &none) != 0) _exit(3);
    try {
      std::thread([] {}).join();
      _exit(4);  // the limit does not hold here
    } catch (const std::system_error&) {
    }
    bool whole = false;
    {
      TBlockPool pool(4);
      TTrack track(2, 4082, 30);
      whole =
          track.CompressOn(pool) == nullptr && track.EachBlockInPlace() && pool.BlocksDone() == 30;
    }
    setrlimit(RLIMIT_NPROC, &saved);
    std::exit(whole ? 0 : 1);  // through exit, so that the run's profile and leak check end it
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  if (WEXITSTATUS(status) == 4) GTEST_SKIP() << "the process limit does not stop threads here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
