// The cores the encoder counts are those the process may run on: its affinity mask (what taskset
// sets) and its control group's CPU quota, not every core of the machine.
#include "ima_usable_cores.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "ima_test_signals.h"
#include "ima_track_encoder.h"
#include "test_support.h"

namespace {

using test_support::TempDir;
using test_support::WriteFileText;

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

// A process's control groups as /proc/self/cgroup lists them, with the CPU quota files of a
// fake hierarchy: the least quota on the way from a group to its root binds, in version 2 and in
// version 1, and a group the mount does not have (a container's view of a host path) still
// reads the root.
TEST(IMAUsableCores, CgroupQuotaIsTheLeastOnTheWayUp) {
  const TempDir dir;
  const auto write = [&](const std::string& name, const std::string& text) {
    std::filesystem::create_directories((dir / name).parent_path());
    WriteFileText(dir / name, text);
  };
  const auto cores = [&](const std::string& cgroup) {
    write("cgroup", cgroup);
    return imamgr::CoresOfCgroupQuota((dir / "cgroup").c_str(), (dir / "none").c_str(),
                                      (dir / "fs").c_str());
  };
  EXPECT_EQ(cores("0::/\n"), 0) << "no cpu.max at all";
  write("fs/cpu.max", "max 100000\n");
  write("fs/app/cpu.max", "250000 100000\n");
  write("fs/app/job/cpu.max", "max 100000\n");
  EXPECT_EQ(cores("0::/app/job\n"), 3) << "the parent's 2.5 processors";
  write("fs/cpu.max", "100000 100000\n");
  EXPECT_EQ(cores("0::/app/job\n"), 1) << "the root's 1";
  EXPECT_EQ(cores("0::/elsewhere/job\n"), 1) << "a path the mount does not have";
  // version 1: the cpu controller, alone or with cpuacct
  write("fs/cpu,cpuacct/docker/cpu.cfs_quota_us", "400000\n");
  write("fs/cpu,cpuacct/docker/cpu.cfs_period_us", "100000\n");
  EXPECT_EQ(cores("4:memory:/docker\n3:cpu,cpuacct:/docker\n"), 4);
  EXPECT_EQ(cores("3:cpuacct,cpu:/docker\n"), 4);
  EXPECT_EQ(cores("3:cpuset:/docker\n"), 0) << "not the cpu controller";
  write("fs/cpu,cpuacct/docker/cpu.cfs_quota_us", "-1\n");
  EXPECT_EQ(cores("3:cpu,cpuacct:/docker\n"), 0) << "no quota";
  EXPECT_EQ(cores("garbage\n3:cpu\nnot/a/path\n"), 0);
  EXPECT_EQ(imamgr::CoresOfCgroupQuota((dir / "missing").c_str(), (dir / "none").c_str(),
                                       (dir / "fs").c_str()),
            0);
}

// The texts of other systems' control groups, each case in a hierarchy of its own: quota files
// on several levels, in both version 1 mounts, in both versions at once, and texts that set no
// limit.
TEST(IMAUsableCores, CgroupQuotaOfOtherSystems) {
  const struct {
    const char* Name;
    std::vector<std::pair<const char*, const char*>> Files;  // under the mount root
    const char* Cgroup;
    int Cores;
  } cases[] = {
      {"an empty cpu.max", {{"cpu.max", ""}}, "0::/\n", 0},
      {"a group under a looser parent",
       {{"app/cpu.max", "300000 100000\n"}, {"app/job/cpu.max", "100000 100000\n"}},
       "0::/app/job\n",
       1},
      {"a path that is not absolute names no group",
       {{"cpu.max", "100000 100000\n"}},
       "0::app\n",
       0},
      {"a version 1 path that is not absolute",
       {{"cpu/cpu.cfs_quota_us", "100000\n"}, {"cpu/cpu.cfs_period_us", "100000\n"}},
       "3:cpu:app\n",
       0},
      {"a three-letter controller before cpu",
       {{"cpu/x/cpu.cfs_quota_us", "300000\n"}, {"cpu/x/cpu.cfs_period_us", "100000\n"}},
       "3:xyz,cpu:/x\n",
       3},
      {"hierarchy 0 with a controller is version 1",
       {{"cpu/x/cpu.cfs_quota_us", "200000\n"}, {"cpu/x/cpu.cfs_period_us", "100000\n"}},
       "0:cpu:/x\n",
       2},
      {"version 1 on three levels, the parent looser and the root tighter",
       {{"cpu/cpu.cfs_quota_us", "200000\n"},
        {"cpu/cpu.cfs_period_us", "100000\n"},
        {"cpu/a/cpu.cfs_quota_us", "800000\n"},
        {"cpu/a/cpu.cfs_period_us", "100000\n"},
        {"cpu/a/b/cpu.cfs_quota_us", "400000\n"},
        {"cpu/a/b/cpu.cfs_period_us", "100000\n"}},
       "5:cpu:/a/b\n",
       2},
      {"a period of 0",
       {{"cpu/x/cpu.cfs_quota_us", "200000\n"}, {"cpu/x/cpu.cfs_period_us", "0\n"}},
       "3:cpu:/x\n",
       0},
      {"both version 1 mounts, the second tighter",
       {{"cpu,cpuacct/x/cpu.cfs_quota_us", "400000\n"},
        {"cpu,cpuacct/x/cpu.cfs_period_us", "100000\n"},
        {"cpu/x/cpu.cfs_quota_us", "100000\n"},
        {"cpu/x/cpu.cfs_period_us", "100000\n"}},
       "3:cpu:/x\n",
       1},
      {"both version 1 mounts, the first tighter",
       {{"cpu,cpuacct/x/cpu.cfs_quota_us", "100000\n"},
        {"cpu,cpuacct/x/cpu.cfs_period_us", "100000\n"},
        {"cpu/x/cpu.cfs_quota_us", "400000\n"},
        {"cpu/x/cpu.cfs_period_us", "100000\n"}},
       "3:cpu:/x\n",
       1},
      {"both versions, the second line tighter",
       {{"v2/cpu.max", "400000 100000\n"},
        {"cpu/x/cpu.cfs_quota_us", "200000\n"},
        {"cpu/x/cpu.cfs_period_us", "100000\n"}},
       "0::/v2\n3:cpu:/x\n",
       2},
      {"both versions, the first line tighter",
       {{"v2/cpu.max", "100000 100000\n"},
        {"cpu/x/cpu.cfs_quota_us", "200000\n"},
        {"cpu/x/cpu.cfs_period_us", "100000\n"}},
       "0::/v2\n3:cpu:/x\n",
       1},
  };
  for (const auto& c : cases) {
    const TempDir dir;
    for (const auto& [name, text] : c.Files) {
      std::filesystem::create_directories((dir / "fs" / name).parent_path());
      WriteFileText(dir / "fs" / name, text);
    }
    WriteFileText(dir / "cgroup", c.Cgroup);
    EXPECT_EQ(imamgr::CoresOfCgroupQuota((dir / "cgroup").c_str(), (dir / "none").c_str(),
                                         (dir / "fs").c_str()),
              c.Cores)
        << c.Name;
  }
}

// The CPU quota where mountinfo mounts the hierarchies: version 1's cpu,cpuacct of a container's
// subtree elsewhere than the usual root, and version 2 elsewhere; the usual root's quota unread.
TEST(IMAUsableCores, CgroupQuotaWhereMountinfoSays) {
  const TempDir dir;
  const auto write = [&](const std::string& name, const std::string& text) {
    std::filesystem::create_directories((dir / name).parent_path());
    WriteFileText(dir / name, text);
  };
  const auto cores = [&](const std::string& cgroup, const std::string& mount) {
    write("cgroup", cgroup);
    write("mountinfo", "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n" + mount + "\n");
    return imamgr::CoresOfCgroupQuota((dir / "cgroup").c_str(), (dir / "mountinfo").c_str(),
                                      (dir / "fs").c_str());
  };
  write("fs/cpu.max", "100000 100000\n");
  write("fs/cpu,cpuacct/cpu.cfs_quota_us", "100000\n");
  write("fs/cpu,cpuacct/cpu.cfs_period_us", "100000\n");
  write("cg/cpu/cpu.cfs_quota_us", "300000\n");
  write("cg/cpu/cpu.cfs_period_us", "100000\n");
  write("cg/unified/app/cpu.max", "500000 100000\n");
  const std::string at = (dir / "cg").string();
  EXPECT_EQ(cores("3:cpu,cpuacct:/docker/abc\n",
                  "35 22 0:31 /docker/abc " + at + "/cpu rw - cgroup cgroup rw,cpu,cpuacct"),
            3);
  EXPECT_EQ(cores("0::/app\n", "30 22 0:26 / " + at + "/unified rw - cgroup2 cgroup2 rw"), 5);
}

// A control group's quota below the processors the process may run on binds; one above them
// does not.
TEST(IMAUsableCores, TheQuotaBindsBelowTheAffinityMask) {
  const TempDir dir;
  WriteFileText(dir / "cgroup", "0::/\n");
  const auto under = [&](const char* cpu_max) {
    WriteFileText(dir / "fs" / "cpu.max", cpu_max);
    return imamgr::UsableCoresUnder((dir / "cgroup").c_str(), (dir / "none").c_str(),
                                    (dir / "fs").c_str());
  };
  std::filesystem::create_directories(dir / "fs");
  const int unlimited = under("max 100000\n");
  EXPECT_GE(unlimited, imamgr::UsableCores()) << "this process's own group may set a quota";
  EXPECT_EQ(under("100000000 100\n"), unlimited);
  EXPECT_EQ(under("100000 100000\n"), 1);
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
