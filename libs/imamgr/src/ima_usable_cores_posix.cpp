// Linux: the affinity mask (what taskset sets) and the CPU quota of the process's control group
// and of its ancestors (what a container's CPU limit sets), version 2 or version 1. Other POSIX
// systems: every processor of the machine.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <thread>

#include "ima_control_groups.h"
#include "ima_usable_cores.h"

#if defined(__linux__)
#include <sched.h>
#endif

namespace imamgr {
namespace {

int MachineCores() {
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

#if defined(__linux__)

// 0 where the system does not say.
int AffinityCores() {
  for (std::size_t sets = 1; sets <= 1024; sets *= 4) {
    // masks of 1024 processors each, as CPU_ALLOC sizes them
    const std::unique_ptr<cpu_set_t[]> set(new (std::nothrow) cpu_set_t[sets]());
    if (set == nullptr) return 0;
    const std::size_t size = sets * sizeof(cpu_set_t);
    if (sched_getaffinity(0, size, set.get()) == 0) return CPU_COUNT_S(size, set.get());
    if (errno != EINVAL) return 0;  // EINVAL: the kernel's mask is larger than this one
  }
  return 0;
}

std::uint64_t CoresOfUnifiedGroup(const std::string& dir) {
  return static_cast<std::uint64_t>(CoresOfCpuMax(FirstLineOfFile(dir + "/cpu.max").c_str()));
}

std::uint64_t CoresOfQuotaFiles(const std::string& dir) {
  const long long quota = std::atoll(FirstLineOfFile(dir + "/cpu.cfs_quota_us").c_str());
  const long long period = std::atoll(FirstLineOfFile(dir + "/cpu.cfs_period_us").c_str());
  if (quota <= 0 || period <= 0) return 0;
  return static_cast<std::uint64_t>(std::min<long long>((quota + period - 1) / period, 1 << 20));
}

#endif

}  // namespace

#if defined(__linux__)
int CoresOfCgroupQuota(const char* cgroup_file, const char* mountinfo_file,
                       const char* mount_root) {
  // version 1 mounts the cpu controller alone or with cpuacct
  const TCgroupLimit quota = {
      CoresOfUnifiedGroup, "cpu", {"/cpu,cpuacct", "/cpu"}, CoresOfQuotaFiles};
  // each of the groups' limits is at most 1 << 20
  return static_cast<int>(LeastCgroupLimit(cgroup_file, mountinfo_file, mount_root, quota));
}
#endif

int CoresOfCpuMax(const char* text) {
  char* end = nullptr;
  const long long quota = std::strtoll(text, &end, 10);
  if (end == text || *end != ' ') return 0;  // "max", or nothing read
  const char* period_text = end + 1;
  const long long period = std::strtoll(period_text, &end, 10);
  if (end == period_text || quota <= 0 || period <= 0) return 0;
  return static_cast<int>(std::min<long long>((quota + period - 1) / period, 1 << 20));
}

#if defined(__linux__)
int UsableCoresUnder(const char* cgroup_file, const char* mountinfo_file, const char* mount_root) {
  int cores = AffinityCores();
  if (cores <= 0) cores = MachineCores();
  const int quota = CoresOfCgroupQuota(cgroup_file, mountinfo_file, mount_root);
  return quota > 0 ? std::min(cores, quota) : cores;
}
#endif

int UsableCores() {
#if defined(__linux__)
  return UsableCoresUnder("/proc/self/cgroup", "/proc/self/mountinfo", "/sys/fs/cgroup");
#else
  return MachineCores();
#endif
}

}  // namespace imamgr
