// Reads control-group files only: nothing here asks the system anything else, so that the file
// builds on every POSIX system and is used where the groups exist.
#include "ima_control_groups.h"

#include <cstdio>
#include <cstring>

namespace imamgr {
namespace {

// The least positive of two limits, 0 being none.
std::uint64_t Least(std::uint64_t a, std::uint64_t b) {
  if (a == 0) return b;
  return b == 0 || a < b ? a : b;
}

// The least limit on the way from the group to the root of its hierarchy (mounted at root): a
// limit on an ancestor binds too. In a container the group's path may be the host's, which the
// container's mount does not have; its own root is still read.
std::uint64_t LeastOnTheWayUp(const std::string& root, std::string group,
                              std::uint64_t (*of_group)(const std::string&)) {
  std::uint64_t least = 0;
  for (;;) {
    least = Least(least, of_group(root + group));
    const std::size_t parent = group.find_last_of('/');
    if (group.empty() || group == "/" || parent == std::string::npos) return least;
    group.erase(parent);
  }
}

// Whether the comma-separated controllers name this one (strtok would not be safe on several
// threads).
bool NamesController(const char* controllers, const char* controller) {
  const std::size_t wanted = std::strlen(controller);
  for (const char* name = controllers;;) {
    const std::size_t length = std::strcspn(name, ",");
    if (length == wanted && std::strncmp(name, controller, wanted) == 0) return true;
    if (name[length] == '\0') return false;
    name += length + 1;
  }
}

}  // namespace

std::string FirstLineOfFile(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) return {};
  char line[512];
  const bool read = std::fgets(line, sizeof line, file) != nullptr;
  std::fclose(file);
  if (!read) return {};
  line[std::strcspn(line, "\n")] = '\0';
  return line;
}

std::uint64_t LeastCgroupLimit(const char* cgroup_file, const char* mount_root,
                               const TCgroupLimit& limit) {
  const std::string root = mount_root;
  std::FILE* file = std::fopen(cgroup_file, "r");
  if (file == nullptr) return 0;
  std::uint64_t least = 0;
  char line[4096];
  while (std::fgets(line, sizeof line, file) != nullptr) {
    line[std::strcspn(line, "\n")] = '\0';
    // hierarchy-ID:controllers:path
    char* controllers = std::strchr(line, ':');
    char* path = controllers != nullptr ? std::strchr(controllers + 1, ':') : nullptr;
    if (path == nullptr) continue;
    *path++ = '\0';
    *controllers++ = '\0';
    if (std::strcmp(line, "0") == 0 && *controllers == '\0') {
      least = Least(least, LeastOnTheWayUp(root, path, limit.OfUnifiedGroup));
    } else if (NamesController(controllers, limit.Controller)) {
      for (const char* mount : limit.Mounts) {
        if (mount != nullptr)
          least = Least(least, LeastOnTheWayUp(root + mount, path, limit.OfVersion1Group));
      }
    }
  }
  std::fclose(file);
  return least;
}

}  // namespace imamgr
