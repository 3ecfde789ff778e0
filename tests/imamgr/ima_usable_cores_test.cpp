// The cores the encoder counts are those the process may run on: its affinity mask (what taskset
// sets) and its control group's CPU quota, not every core of the machine.
#include "ima_usable_cores.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <cstdlib>
#include <vector>

#include "ima_test_signals.h"
#include "ima_track_encoder.h"

namespace {

TEST(IMAUsableCores, CpuQuotaRoundsUp) {
  const struct {
    const char* Text;
    int Cores;
  } cases[] = {
      {"max 100000", 0},   {"200000 100000", 2}, {"150000 100000", 2},
      {"50000 100000", 1}, {"1 1000000", 1},     {"", 0},
      {"garbage", 0},      {"100000", 0},        {"-1 100000", 0},
      {"100000 0", 0},     {"100000 x", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(imamgr::CoresOfCpuMax(c.Text), c.Cores) << c.Text;
}

// Restores the process's affinity mask when the test ends.
class TAffinity {
 public:
  TAffinity() { Saved = sched_getaffinity(0, sizeof Mask, &Mask) == 0; }
  TAffinity(const TAffinity&) = delete;
  TAffinity& operator=(const TAffinity&) = delete;
  ~TAffinity() {
    if (Saved) sched_setaffinity(0, sizeof Mask, &Mask);
  }
  bool Saved = false;
  cpu_set_t Mask;
};

TEST(IMAUsableCores, FollowTheAffinityMask) {
  TAffinity affinity;
  ASSERT_TRUE(affinity.Saved);
  std::vector<int> allowed;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &affinity.Mask)) allowed.push_back(cpu);
  }
  ASSERT_FALSE(allowed.empty());
  EXPECT_LE(imamgr::UsableCores(), static_cast<int>(allowed.size()));
  if (allowed.size() < 2) GTEST_SKIP() << "the test runs on one core already";
  // What taskset -c with two of the allowed cores does.
  cpu_set_t two;
  CPU_ZERO(&two);
  CPU_SET(allowed[0], &two);
  CPU_SET(allowed[1], &two);
  ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);
  const int cores = imamgr::UsableCores();
  EXPECT_GE(cores, 1);
  EXPECT_LE(cores, 2);
  // A minute of stereo: the memory allowance pays for far more threads than two.
  ASSERT_EQ(unsetenv("XAPACK_IMA_THREADS"), 0);
  EXPECT_EQ(imamgr::EncoderThreadCount(ima_test::Layout(2048, 2), 60 * 44100 * 2), cores);
}

}  // namespace
