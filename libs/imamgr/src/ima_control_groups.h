// Linux's control groups: the least limit that a process's groups and the groups above them set,
// read from the hierarchies where /proc/self/mountinfo says they are mounted. The compressor counts
// its cores by the CPU quota (ima_usable_cores_posix.cpp); the tool's batch caps its memory by the
// memory limit.
#pragma once

#include <cstdint>
#include <string>

namespace imamgr {

// Where each version of the control groups keeps one kind of limit.
struct TCgroupLimit {
  // Version 2: the limit one group's folder sets (0: none).
  std::uint64_t (*OfUnifiedGroup)(const std::string& folder);
  // Version 1: the controller whose hierarchy holds the limit ("cpu"), the folders under the
  // usual mount root where that hierarchy may be mounted when the mounts cannot be read
  // ("/cpu,cpuacct", "/cpu"; null where there is one), and the limit one group's folder there
  // sets (0: none).
  const char* Controller;
  const char* Mounts[2];
  std::uint64_t (*OfVersion1Group)(const std::string& folder);
};

// The least limit of the control groups that cgroup_file (as /proc/self/cgroup) names and of the
// groups above them; 0 where none sets one. The hierarchies are where mountinfo_file (as
// /proc/self/mountinfo) mounts them: the cgroup2 mount, and the version 1 mount whose options
// name the limit's controller, each as much of its hierarchy as the mount's root shows. Where
// mountinfo_file cannot be read they are taken to be under mount_root (as /sys/fs/cgroup:
// version 2 there, version 1 in one of the limit's mounts), whole.
std::uint64_t LeastCgroupLimit(const char* cgroup_file, const char* mountinfo_file,
                               const char* mount_root, const TCgroupLimit& limit);

// A small text file's first line, without its line end; empty where it cannot be read.
std::string FirstLineOfFile(const std::string& path);

}  // namespace imamgr
