// Reads control-group files only: nothing here asks the system anything else, so that the file
// builds on every POSIX system and is used where the groups exist.
#include "ima_control_groups.h"

#include <cstdio>
#include <cstring>
#include <vector>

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

// One mount of a hierarchy: where it is, and which of the hierarchy's groups it shows there (its
// root: "/" for the whole hierarchy, a container's own group where only that subtree is mounted).
struct TMount {
  bool Unified;  // cgroup2, else the version 1 hierarchy of the limit's controller
  std::string Point;
  std::string Root;
};

// Enough for the hierarchies a system mounts; further mounts of them are not read.
constexpr std::size_t kMostMounts = 8;

// The next line of the file into line, without its line end; false at the end. A line longer
// than the buffer comes back empty, its rest skipped rather than read as a line of its own.
bool NextLine(std::FILE* file, char (&line)[4096]) {
  if (std::fgets(line, sizeof line, file) == nullptr) return false;
  const std::size_t length = std::strcspn(line, "\n");
  if (line[length] == '\n' || std::feof(file)) {
    line[length] = '\0';
    return true;
  }
  int c = 0;
  while ((c = std::fgetc(file)) != EOF && c != '\n') {
  }
  line[0] = '\0';
  return true;
}

// The next field of a line of fields separated by spaces, ended in place; null after the last.
char* NextField(char*& rest) {
  rest += std::strspn(rest, " ");
  if (*rest == '\0') return nullptr;
  char* const field = rest;
  rest += std::strcspn(rest, " ");
  if (*rest != '\0') *rest++ = '\0';
  return field;
}

// A path as mountinfo writes it: space, tab, line end and backslash as three octal digits.
std::string Unescaped(const char* field) {
  const auto octal = [](char c) { return c >= '0' && c <= '7'; };
  std::string path;
  for (const char* c = field; *c != '\0'; ++c) {
    if (c[0] == '\\' && c[1] >= '0' && c[1] <= '3' && octal(c[2]) && octal(c[3])) {
      path += static_cast<char>((c[1] - '0') * 64 + (c[2] - '0') * 8 + (c[3] - '0'));
      c += 3;
    } else {
      path += *c;
    }
  }
  return path;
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

// A mount of a hierarchy that holds the limit, from a line of mountinfo: "ID parent major:minor
// root point options [optional fields] - type source super-options"; false for any other line.
bool ParseMount(char* line, const char* controller, TMount& mount) {
  char* rest = line;
  char* fields[5];
  for (char*& field : fields) {
    if ((field = NextField(rest)) == nullptr) return false;
  }
  const char* field = NextField(rest);  // the mount's options
  while (field != nullptr && std::strcmp(field, "-") != 0) field = NextField(rest);
  const char* const type = field != nullptr ? NextField(rest) : nullptr;
  const char* const source = type != nullptr ? NextField(rest) : nullptr;
  const char* const options = source != nullptr ? NextField(rest) : nullptr;
  if (options == nullptr) return false;
  if (std::strcmp(type, "cgroup2") == 0) {
    mount.Unified = true;
  } else if (std::strcmp(type, "cgroup") == 0 && NamesController(options, controller)) {
    mount.Unified = false;
  } else {
    return false;
  }
  mount.Root = Unescaped(fields[3]);
  mount.Point = Unescaped(fields[4]);
  return true;
}

// The mounts of the hierarchies that hold the limit; false where mountinfo_file cannot be read.
bool ReadMounts(const char* mountinfo_file, const char* controller, std::vector<TMount>& mounts) {
  std::FILE* file = std::fopen(mountinfo_file, "r");
  if (file == nullptr) return false;
  char line[4096];
  TMount mount{};
  while (NextLine(file, line)) {
    if (mounts.size() < kMostMounts && ParseMount(line, controller, mount)) mounts.push_back(mount);
  }
  const bool read = std::ferror(file) == 0;
  std::fclose(file);
  return read;
}

// The group's path below the mount's root. A group outside it (a container's view of a host
// path) stays as it is: its walk up still reads the mount's root.
std::string PathBelowRoot(const std::string& root, const std::string& group) {
  if (root == "/" || group.compare(0, root.size(), root) != 0) return group;
  if (group.size() > root.size() && group[root.size()] != '/') return group;
  return group.substr(root.size());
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

std::uint64_t LeastCgroupLimit(const char* cgroup_file, const char* mountinfo_file,
                               const char* mount_root, const TCgroupLimit& limit) {
  std::FILE* file = std::fopen(cgroup_file, "r");
  if (file == nullptr) return 0;
  std::vector<TMount> mounts;
  if (!ReadMounts(mountinfo_file, limit.Controller, mounts)) {
    mounts.assign({{true, mount_root, "/"}});
    for (const char* mount : limit.Mounts) {
      if (mount != nullptr) mounts.push_back({false, std::string(mount_root) + mount, "/"});
    }
  }
  std::uint64_t least = 0;
  char line[4096];
  while (NextLine(file, line)) {
    // hierarchy-ID:controllers:path
    char* controllers = std::strchr(line, ':');
    char* path = controllers != nullptr ? std::strchr(controllers + 1, ':') : nullptr;
    if (path == nullptr) continue;
    *path++ = '\0';
    *controllers++ = '\0';
    const bool unified = std::strcmp(line, "0") == 0 && *controllers == '\0';
    if (!unified && !NamesController(controllers, limit.Controller)) continue;
    for (const TMount& mount : mounts) {
      if (mount.Unified != unified) continue;
      least = Least(least, LeastOnTheWayUp(mount.Point, PathBelowRoot(mount.Root, path),
                                           unified ? limit.OfUnifiedGroup : limit.OfVersion1Group));
    }
  }
  std::fclose(file);
  return least;
}

}  // namespace imamgr
