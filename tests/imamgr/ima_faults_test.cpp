// The compressor library when the system says no (the fault seams' build): the processors the
// process may run on cannot be asked, and every allocation of a compression on several threads
// fails in turn. Each call either gives exactly the undisturbed blocks, or answers
// IMA_HANDLER_OUT_OF_MEMORY with nothing loaded and no report of a finished track.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <vector>

#include "fault_plan.h"
#include "ima_test_signals.h"
#include "imamgr_abi.h"

namespace {

constexpr std::int32_t kBlockBytes = 256;  // stereo: 498 sample values a block

struct TProgress {
  std::int32_t Last = 0;
  std::int32_t Total = -1;
};

void Note(void* context, std::int32_t done, std::int32_t total) {
  auto& progress = *static_cast<TProgress*>(context);
  progress.Last = done;
  progress.Total = total;
}

struct TResult {
  std::int32_t Status = 0;
  std::vector<std::uint8_t> Blocks;
  TProgress Progress;
  long Allocations = 0;      // asked by IMALoadSamples
  int AffinityFailures = 0;  // of sched_getaffinity
};

// Compresses samples on a fresh handle (made and released outside the faults).
TResult Compress(const std::vector<std::int16_t>& samples, const std::function<void()>& faults) {
  TResult result;
  const std::int32_t h = GetIMAManager(kBlockBytes, 0, 2, &kIMAManagerGuid);
  EXPECT_GE(h, 0);
  EXPECT_EQ(IMASetProgressCallback(h, Note, &result.Progress), 0);
  fault_plan::Clear();
  faults();
  result.Status = IMALoadSamples(h, samples.data(), static_cast<std::int32_t>(samples.size()));
  result.Allocations = fault_plan::Allocations();
  result.AffinityFailures = fault_plan::FailedCalls("sched_getaffinity");
  fault_plan::Clear();
  result.Blocks.resize(static_cast<std::size_t>(IMAGetCompressedSize(h)));
  EXPECT_EQ(IMACompress(h, result.Blocks.data()), 0);
  EXPECT_EQ(ReleaseIMAManager(h), 0);
  return result;
}

std::vector<std::int16_t> Music() {
  return ima_test::MakeSignal({"music", ima_test::TSignal::Music, 300, 44100}, 5 * 249 - 20, 2);
}

// Where the affinity mask cannot be had, the encoder counts the machine's processors; the blocks
// are the same.
TEST(IMAFaults, TheProcessorsCannotBeAsked) {
  ASSERT_EQ(unsetenv("XAPACK_IMA_THREADS"), 0);
  const auto samples = Music();
  const TResult plain = Compress(samples, [] {});
  ASSERT_EQ(plain.Status, 0);
  const struct {
    const char* Name;
    int Error;
    int Times;
    int Failed;
  } cases[] = {
      {"a mask too small for the kernel's, once", EINVAL, 1, 1},
      {"every mask too small, up to 2^20 processors", EINVAL, -1, 6},
      {"an error of the system", EIO, 1, 1},
  };
  for (const auto& c : cases) {
    const TResult result =
        Compress(samples, [&] { fault_plan::FailCalls("sched_getaffinity", c.Error, c.Times); });
    EXPECT_EQ(result.AffinityFailures, c.Failed) << c.Name;
    EXPECT_EQ(result.Status, 0) << c.Name;
    EXPECT_EQ(result.Blocks, plain.Blocks) << c.Name;
  }
}

// Every allocation of a compression fails in turn, with the thread count asked for and with the
// one the library chooses (which asks for the affinity mask), until a compression no longer
// reaches its nth allocation.
TEST(IMAFaults, EveryAllocationOfACompressionFailsInTurn) {
  const auto samples = Music();
  for (const char* threads : {"4", ""}) {
    SCOPED_TRACE(*threads ? "4 threads" : "threads the library chooses");
    ASSERT_EQ(setenv("XAPACK_IMA_THREADS", threads, 1), 0);
    const TResult plain = Compress(samples, [] {});
    ASSERT_EQ(plain.Status, 0);
    ASSERT_EQ(plain.Progress.Last, plain.Progress.Total);
    int failures = 0;
    // the helper threads' allocations come in any order: the count may differ from run to run
    for (long nth = 1; nth <= plain.Allocations + 8; ++nth) {
      const TResult result = Compress(samples, [&] { fault_plan::FailAllocations(nth); });
      if (result.Status == 0) {
        EXPECT_EQ(result.Blocks, plain.Blocks) << "allocation " << nth;
        EXPECT_EQ(result.Progress.Last, result.Progress.Total) << "allocation " << nth;
      } else {
        ++failures;
        EXPECT_EQ(result.Status, IMA_HANDLER_OUT_OF_MEMORY) << "allocation " << nth;
        EXPECT_TRUE(result.Blocks.empty()) << "allocation " << nth;
        EXPECT_NE(result.Progress.Last, plain.Progress.Total) << "allocation " << nth;
      }
      if (result.Allocations < nth) break;  // not reached
    }
    EXPECT_GT(failures, 0);
  }
  ASSERT_EQ(unsetenv("XAPACK_IMA_THREADS"), 0);
}

}  // namespace
