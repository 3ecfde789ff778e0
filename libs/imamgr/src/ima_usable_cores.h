// How many processors this process may run on: the library's only questions to the system, which
// the tool asks too (a batch shares the same cores out). ima_usable_cores_posix.cpp and
// ima_usable_cores_windows.cpp answer them; the build picks one.
#pragma once

namespace imamgr {

// The processors the process may run on (its affinity mask, and on Linux a control group's CPU
// quota rounded up), at least 1. Falls back to every processor of the machine where the system
// does not say.
int UsableCores();

// Linux only: the processors a control group's cpu.max text ("quota period" or "max period")
// allows, rounded up; 0 where it sets no limit or cannot be read.
int CoresOfCpuMax(const char* text);

// Linux only: the least CPU quota, in processors rounded up, of the control groups that
// cgroup_file (as /proc/self/cgroup) names and of the groups above them, their hierarchies where
// mountinfo_file (as /proc/self/mountinfo) mounts them, or where it cannot be read under
// mount_root (as /sys/fs/cgroup: version 2 there, version 1 in its cpu or cpu,cpuacct folder);
// 0 where none sets one.
int CoresOfCgroupQuota(const char* cgroup_file, const char* mountinfo_file, const char* mount_root);

// Linux only: UsableCores with the control groups of cgroup_file, mountinfo_file and mount_root
// (as CoresOfCgroupQuota takes them); UsableCores asks /proc/self/cgroup, /proc/self/mountinfo
// and /sys/fs/cgroup.
int UsableCoresUnder(const char* cgroup_file, const char* mountinfo_file, const char* mount_root);

}  // namespace imamgr
