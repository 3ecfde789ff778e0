// Linux: the affinity mask (what taskset sets) and the CPU quota of the process's control group
// and of its ancestors (what a container's CPU limit sets), version 2 or version 1. Other POSIX
// systems: every processor of the machine.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <thread>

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

// A small text file's first line, without its line end; empty where it cannot be read.
std::string FirstLine(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) return {};
  char line[512];
  const bool read = std::fgets(line, sizeof line, file) != nullptr;
  std::fclose(file);
  if (!read) return {};
  line[std::strcspn(line, "\n")] = '\0';
  return line;
}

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

// The least quota on the way from the group to the root of its hierarchy (mounted at root): a
// limit on an ancestor binds too. In a container the group's path may be the host's, which the
// container's mount does not have; its own root is still read.
template <class TQuota>
int LeastQuota(const std::string& root, std::string group, TQuota&& quota) {
  int least = 0;
  for (;;) {
    const int cores = quota(root + group);
    if (cores > 0 && (least == 0 || cores < least)) least = cores;
    const std::size_t parent = group.find_last_of('/');
    if (group.empty() || group == "/" || parent == std::string::npos) return least;
    group.erase(parent);
  }
}

int CoresOfQuotaFiles(const std::string& dir) {
  const long long quota = std::atoll(FirstLine(dir + "/cpu.cfs_quota_us").c_str());
  const long long period = std::atoll(FirstLine(dir + "/cpu.cfs_period_us").c_str());
  if (quota <= 0 || period <= 0) return 0;
  return static_cast<int>(std::min<long long>((quota + period - 1) / period, 1 << 20));
}

#endif

}  // namespace

#if defined(__linux__)
int CoresOfCgroupQuota(const char* cgroup_file, const char* mount_root) {
  const std::string root = mount_root;
  std::FILE* file = std::fopen(cgroup_file, "r");
  if (file == nullptr) return 0;
  int least = 0;
  char line[4096];
  while (std::fgets(line, sizeof line, file) != nullptr) {
    line[std::strcspn(line, "\n")] = '\0';
    // hierarchy-ID:controllers:path
    char* controllers = std::strchr(line, ':');
    char* path = controllers != nullptr ? std::strchr(controllers + 1, ':') : nullptr;
    if (path == nullptr) continue;
    *path++ = '\0';
    *controllers++ = '\0';
    int cores = 0;
    if (std::strcmp(line, "0") == 0 && *controllers == '\0') {
      cores = LeastQuota(root, path, [](const std::string& dir) {
        return CoresOfCpuMax(FirstLine(dir + "/cpu.max").c_str());
      });
    } else {
      // the controllers, comma-separated (strtok would not be safe on several threads)
      bool cpu = false;
      for (const char* name = controllers; !cpu;) {
        const std::size_t length = std::strcspn(name, ",");
        cpu = length == 3 && std::strncmp(name, "cpu", 3) == 0;
        if (name[length] == '\0') break;
        name += length + 1;
      }
      if (!cpu) continue;
      for (const char* mount : {"/cpu,cpuacct", "/cpu"}) {
        const int here = LeastQuota(root + mount, path, CoresOfQuotaFiles);
        if (here > 0 && (cores == 0 || here < cores)) cores = here;
      }
    }
    if (cores > 0 && (least == 0 || cores < least)) least = cores;
  }
  std::fclose(file);
  return least;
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
int UsableCoresUnder(const char* cgroup_file, const char* mount_root) {
  int cores = AffinityCores();
  if (cores <= 0) cores = MachineCores();
  const int quota = CoresOfCgroupQuota(cgroup_file, mount_root);
  return quota > 0 ? std::min(cores, quota) : cores;
}
#endif

int UsableCores() {
#if defined(__linux__)
  return UsableCoresUnder("/proc/self/cgroup", "/sys/fs/cgroup");
#else
  return MachineCores();
#endif
}

}  // namespace imamgr
