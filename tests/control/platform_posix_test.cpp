// The POSIX platform layer where the tool's runs seldom go: a current folder deeper than the
// system's path limit, the numeric locale's decimal separator (one byte, two bytes, a locale that
// cannot be loaded, one whose character set is missing), every slot for new files taken at once,
// the memory a container or ulimit -v allows, and what POSIX has not of the Windows console.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

// Folders nested below dir until their path is longer than PATH_MAX, made and entered one at a
// time (no single path to them may be that long); removed the same way.
class DeepFolder {
 public:
  explicit DeepFolder(const fs::path& dir) : saved_(fs::current_path()) {
    if (chdir(dir.c_str()) != 0) return;
    const std::string name(200, 'd');
    while (depth_ * (name.size() + 1) < PATH_MAX + 1000) {
      if (mkdir(name.c_str(), 0700) != 0 || chdir(name.c_str()) != 0) return;
      ++depth_;
    }
    entered_ = true;
  }
  ~DeepFolder() {
    const std::string name(200, 'd');
    for (; depth_ > 0; --depth_) {
      if (chdir("..") != 0 || rmdir(name.c_str()) != 0) break;
    }
    fs::current_path(saved_);
  }
  DeepFolder(const DeepFolder&) = delete;
  DeepFolder& operator=(const DeepFolder&) = delete;
  bool Entered() const { return entered_; }

 private:
  fs::path saved_;
  std::size_t depth_ = 0;
  bool entered_ = false;
};

TEST(FullPath, StartsAtACurrentFolderDeeperThanThePathLimit) {
  TempDir dir;
  const std::string top = fs::canonical(dir.Path()).string();
  DeepFolder deep(dir.Path());
  ASSERT_TRUE(deep.Entered());
  const std::string full = platform::FullPath("x.xa");
  EXPECT_GT(full.size(), static_cast<std::size_t>(PATH_MAX));
  EXPECT_TRUE(full.starts_with(top + "/" + std::string(200, 'd') + "/")) << full.substr(0, 300);
  EXPECT_TRUE(full.ends_with(std::string(200, 'd') + "/x.xa"));
}

// The locales a test needs, compiled from the system's locale sources into a folder of its own
// (LOCPATH), so that nothing needs to be installed.
class LocaleFolder {
 public:
  LocaleFolder() {
    if (system("command -v localedef > /dev/null") != 0 ||
        !fs::exists("/usr/share/i18n/locales/de_DE") ||
        !fs::exists("/usr/share/i18n/locales/ps_AF")) {
      return;
    }
    for (const char* name : {"de_DE", "ps_AF"}) {
      const std::string command = "localedef -i " + std::string(name) + " -f UTF-8 " +
                                  (dir_ / (std::string(name) + ".UTF-8")).string() +
                                  " > /dev/null 2>&1";
      if (system(command.c_str()) != 0) return;
    }
    // A copy of the Pashto locale without its character set: its separator cannot be read.
    fs::copy(dir_ / "ps_AF.UTF-8", dir_ / "ps_AF_broken", fs::copy_options::recursive);
    fs::remove(dir_ / "ps_AF_broken" / "LC_CTYPE");
    ready_ = true;
  }
  bool Ready() const { return ready_; }
  const fs::path& Path() const { return dir_.Path(); }

 private:
  TempDir dir_;
  bool ready_ = false;
};

std::string SeparatorUnder(const fs::path& locales, const char* locale) {
  setenv("LOCPATH", locales.c_str(), 1);
  setenv("LC_ALL", locale, 1);
  const std::string separator = platform::LocaleDecimalSeparator();
  unsetenv("LC_ALL");
  unsetenv("LOCPATH");
  return separator;
}

TEST(LocaleDecimalSeparator, IsTheWholeFirstCharacterOfTheLocalesSeparator) {
  LocaleFolder locales;
  if (!locales.Ready()) GTEST_SKIP() << "localedef or the locale sources are not installed";
  EXPECT_EQ(SeparatorUnder(locales.Path(), "de_DE.UTF-8"), ",");
  EXPECT_EQ(SeparatorUnder(locales.Path(), "ps_AF.UTF-8"), "\xD9\xAB");  // U+066B, two bytes
  // The character set is missing: the bytes cannot be read as a character, and one is taken.
  EXPECT_EQ(SeparatorUnder(locales.Path(), "ps_AF_broken"), "\xD9");
  EXPECT_EQ(SeparatorUnder(locales.Path(), "xx_NOWHERE.UTF-8"), ".");
  EXPECT_EQ(SeparatorUnder(locales.Path(), "C"), ".");
  // The C locale is in force afterwards, whatever the user's was.
  EXPECT_EQ(std::string(std::setlocale(LC_NUMERIC, nullptr)), "C");
}

// Every slot for a new file taken (more than a batch ever writes at once): the next one is
// refused as a process out of descriptors is, and made again once a slot is free.
TEST(OutputFile, OneMoreNewFileThanThereAreSlotsIsRefused) {
  TempDir dir;
  constexpr int kSlots = 256;
  std::vector<std::unique_ptr<platform::OutputFile>> files;
  for (int i = 0; i < kSlots; ++i) {
    files.push_back(std::make_unique<platform::OutputFile>());
    const std::string name = std::to_string(i) + ".xa";
    ASSERT_TRUE(files.back()->Open((dir / name).string())) << i;
  }
  platform::OutputFile one_more;
  EXPECT_FALSE(one_more.Open((dir / "more.xa").string()));
  EXPECT_EQ(one_more.Error(), EMFILE);
  files.front()->Discard();
  EXPECT_TRUE(one_more.Open((dir / "more.xa").string()));
  EXPECT_TRUE(one_more.Write("m", 1) && one_more.Commit());
  files.clear();  // discarded, each
  EXPECT_EQ(test_support::NamesIn(dir.Path()), std::vector<std::string>{"more.xa"});
}

// A process's control groups as /proc/self/cgroup names them (dir/cgroup) and fake hierarchies
// with their limit files (under dir/fs).
void WriteControlGroups(const TempDir& dir,
                        const std::vector<std::pair<const char*, const char*>>& files,
                        const char* cgroup) {
  fs::create_directories(dir / "fs");
  for (const auto& [name, text] : files) {
    fs::create_directories((dir / "fs" / name).parent_path());
    test_support::WriteFileText(dir / "fs" / name, text);
  }
  test_support::WriteFileText(dir / "cgroup", cgroup);
}

// The memory limits of a process's control groups, in fake hierarchies as /proc/self/cgroup
// names them: the least limit on the way from a group to its root binds, in version 2 and in
// version 1, together with the machine's own memory; "max" and version 1's "no limit" set none.
TEST(UsableMemory, TheLeastControlGroupLimitOnTheWayUpBinds) {
  constexpr std::uint64_t kMiB = 1 << 20;
  const TempDir empty;
  const std::uint64_t unlimited = platform::UsableMemoryBytesUnder(
      (empty / "none").c_str(), (empty / "none").c_str(), (empty / "none").c_str());
  ASSERT_GT(unlimited, 64 * kMiB);
  const struct {
    const char* Name;
    std::vector<std::pair<const char*, const char*>> Files;  // under the mount root
    const char* Cgroup;
    std::uint64_t Bytes;  // 0: the machine's own
  } cases[] = {
      {"no limit files at all", {}, "0::/app\n", 0},
      {"max everywhere", {{"memory.max", "max\n"}, {"app/memory.max", "max\n"}}, "0::/app\n", 0},
      {"the group's own",
       {{"memory.max", "max\n"}, {"app/memory.max", "67108864\n"}},
       "0::/app\n",
       64 * kMiB},
      {"a parent tighter than the group",
       {{"app/memory.max", "33554432\n"}, {"app/job/memory.max", "67108864\n"}},
       "0::/app/job\n",
       32 * kMiB},
      {"a path the mount does not have reads its root",
       {{"memory.max", "50331648\n"}},
       "0::/host/path/job\n",
       48 * kMiB},
      {"a limit above the machine's memory",
       {{"memory.max", "18446744073709551615\n"}},
       "0::/\n",
       0},
      {"texts that are no number",
       {{"a/memory.max", "\n"}, {"a/b/memory.max", "12 MiB\n"}, {"a/b/c/memory.max", "-5\n"}},
       "0::/a/b/c\n",
       0},
      {"version 1, the memory controller",
       {{"memory/docker/memory.limit_in_bytes", "100663296\n"}},
       "5:cpu,cpuacct:/docker\n4:memory:/docker\n",
       96 * kMiB},
      {"version 1 without a limit",
       {{"memory/docker/memory.limit_in_bytes", "9223372036854771712\n"}},
       "4:memory:/docker\n",
       0},
      {"version 1, not the memory controller",
       {{"memory/docker/memory.limit_in_bytes", "100663296\n"}},
       "4:cpu:/docker\n",
       0},
      {"both versions, the first line tighter",
       {{"v2/memory.max", "33554432\n"}, {"memory/x/memory.limit_in_bytes", "100663296\n"}},
       "0::/v2\n4:memory:/x\n",
       32 * kMiB},
      {"both versions, the second line tighter",
       {{"v2/memory.max", "100663296\n"}, {"memory/x/memory.limit_in_bytes", "33554432\n"}},
       "0::/v2\n4:memory:/x\n",
       32 * kMiB},
  };
  for (const auto& c : cases) {
    const TempDir dir;
    WriteControlGroups(dir, c.Files, c.Cgroup);
    const std::uint64_t bytes = platform::UsableMemoryBytesUnder(
        (dir / "cgroup").c_str(), (dir / "none").c_str(), (dir / "fs").c_str());
    EXPECT_EQ(bytes, c.Bytes == 0 ? unlimited : std::min(unlimited, c.Bytes)) << c.Name;
  }
}

// Where the hierarchies are mounted, as /proc/self/mountinfo says ("@" stands for the fake
// hierarchies' folder): elsewhere than the usual root, a container's subtree of version 1 (the
// group's path read below the mount's root), no control groups at all (no limit, the usual root
// not read); a mountinfo that cannot be read leaves the usual root.
TEST(UsableMemory, TheHierarchiesAreWhereMountinfoSays) {
  constexpr std::uint64_t kMiB = 1 << 20;
  const TempDir empty;
  const std::uint64_t unlimited = platform::UsableMemoryBytesUnder(
      (empty / "none").c_str(), (empty / "none").c_str(), (empty / "none").c_str());
  enum class TMountinfo { kText, kMissing, kFolder };
  const std::string root_fs = "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n";
  const struct {
    const char* Name;
    std::vector<std::pair<const char*, const char*>> Files;  // under the fake hierarchies' folder
    const char* Cgroup;
    TMountinfo Kind;
    std::string Mountinfo;
    std::uint64_t Bytes;  // 0: the machine's own
  } cases[] = {
      {"version 2 elsewhere, not at the usual root",
       {{"memory.max", "16777216\n"}, {"unified/app/memory.max", "67108864\n"}},
       "0::/app\n",
       TMountinfo::kText,
       root_fs + "30 22 0:26 / @/unified rw,nosuid shared:9 master:2 - cgroup2 cgroup2 rw\n",
       64 * kMiB},
      {"version 1 of a container's subtree: its root, not the host's path",
       {{"mem/memory.limit_in_bytes", "100663296\n"},
        {"mem/docker/memory.limit_in_bytes", "16777216\n"}},
       "4:memory:/docker/abc\n",
       TMountinfo::kText,
       root_fs + "40 30 0:35 /docker/abc @/mem ro,nosuid - cgroup cgroup rw,memory\n",
       96 * kMiB},
      {"a group below the subtree's root",
       {{"mem/memory.limit_in_bytes", "100663296\n"},
        {"mem/job/memory.limit_in_bytes", "50331648\n"}},
       "4:memory:/docker/abc/job\n",
       TMountinfo::kText,
       "40 30 0:35 /docker/abc @/mem ro,nosuid - cgroup cgroup rw,memory\n",
       48 * kMiB},
      {"a root that only begins the group's name",
       {{"mem/memory.limit_in_bytes", "100663296\n"},
        {"mem/c/memory.limit_in_bytes", "16777216\n"}},
       "4:memory:/docker/abc\n",
       TMountinfo::kText,
       "40 30 0:35 /docker/ab @/mem ro,nosuid - cgroup cgroup rw,memory\n",
       96 * kMiB},
      {"version 1, the mount whose options name the memory controller",
       {{"a/memory.limit_in_bytes", "16777216\n"}, {"b/memory.limit_in_bytes", "83886080\n"}},
       "5:cpu,cpuacct:/\n4:hugetlb,memory:/\n",
       TMountinfo::kText,
       "41 30 0:36 / @/a rw - cgroup cgroup rw,cpu,cpuacct\n"
       "42 30 0:37 / @/b rw - cgroup memory rw,hugetlb,memory\n",
       80 * kMiB},
      {"a mount point with a space",
       {{"with space/memory.max", "41943040\n"}},
       "0::/\n",
       TMountinfo::kText,
       "30 22 0:26 / @/with\\040space rw - cgroup2 cgroup2 rw\n",
       40 * kMiB},
      {"a line longer than any path before the mount",
       {{"v2/memory.max", "41943040\n"}},
       "0::/\n",
       TMountinfo::kText,
       "23 22 0:40 / /x rw " + std::string(9000, 'o') + " - tmpfs tmpfs rw\n" +
           "30 22 0:26 / @/v2 rw - cgroup2 cgroup2 rw\n",
       40 * kMiB},
      {"no control groups mounted",
       {{"memory.max", "16777216\n"}, {"memory/memory.limit_in_bytes", "16777216\n"}},
       "0::/\n4:memory:/\n",
       TMountinfo::kText,
       root_fs + "garbage\n30 22 0:26 / @ rw - cgroup2\n31 22 0:27 / @/memory rw cgroup x rw\n",
       0},
      {"no mountinfo: the usual root",
       {{"memory.max", "16777216\n"}},
       "0::/\n",
       TMountinfo::kMissing,
       "",
       16 * kMiB},
      {"a mountinfo that cannot be read: the usual root",
       {{"memory/memory.limit_in_bytes", "16777216\n"}},
       "4:memory:/\n",
       TMountinfo::kFolder,
       "",
       16 * kMiB},
  };
  for (const auto& c : cases) {
    const TempDir dir;
    WriteControlGroups(dir, c.Files, c.Cgroup);
    if (c.Kind == TMountinfo::kFolder) fs::create_directories(dir / "mountinfo");
    if (c.Kind == TMountinfo::kText) {
      std::string text = c.Mountinfo;
      for (std::size_t at = 0; (at = text.find('@', at)) != std::string::npos;)
        text.replace(at, 1, (dir / "fs").string());
      test_support::WriteFileText(dir / "mountinfo", text);
    }
    const std::uint64_t bytes = platform::UsableMemoryBytesUnder(
        (dir / "cgroup").c_str(), (dir / "mountinfo").c_str(), (dir / "fs").c_str());
    EXPECT_EQ(bytes, c.Bytes == 0 ? unlimited : std::min(unlimited, c.Bytes)) << c.Name;
  }
}

// What ulimit -v sets binds too, below the machine's memory; set in a child, which reports the
// figure through a pipe.
TEST(UsableMemory, TheAddressSpaceLimitBinds) {
  const std::uint64_t unlimited = platform::UsableMemoryBytes();
  ASSERT_GT(unlimited, 0u);
  const auto under_limit = [](rlim_t soft) -> std::uint64_t {
    int ends[2];
    if (pipe(ends) != 0) return 0;
    const pid_t child = fork();
    if (child == 0) {
      rlimit limit{};
      std::uint64_t bytes = 0;
      if (getrlimit(RLIMIT_AS, &limit) == 0 &&
          (limit.rlim_max == RLIM_INFINITY || soft <= limit.rlim_max)) {
        limit.rlim_cur = soft;
        if (setrlimit(RLIMIT_AS, &limit) == 0) bytes = platform::UsableMemoryBytes();
      }
      const bool sent = write(ends[1], &bytes, sizeof bytes) == sizeof bytes;
      _exit(sent ? 0 : 1);
    }
    close(ends[1]);
    std::uint64_t bytes = 0;
    const bool read_all = child > 0 && read(ends[0], &bytes, sizeof bytes) == sizeof bytes;
    close(ends[0]);
    int status = 0;
    if (child > 0) waitpid(child, &status, 0);
    return read_all && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? bytes : 0;
  };
  const std::uint64_t small = std::min<std::uint64_t>(unlimited / 2, std::uint64_t{3} << 30);
  EXPECT_EQ(under_limit(static_cast<rlim_t>(small)), small);
  EXPECT_EQ(under_limit(static_cast<rlim_t>(unlimited) + (rlim_t{1} << 30)), unlimited);
  EXPECT_EQ(under_limit(RLIM_INFINITY), unlimited);
}

// The console concepts of Windows have nothing to do on POSIX.
TEST(Platform, PosixHasNoCommandLineTextAndNoConsoleWindowOfItsOwn) {
  EXPECT_FALSE(platform::CommandLineText().has_value());
  for (unsigned byte = 0; byte < 256; ++byte) {
    EXPECT_FALSE(platform::IsCommandLineLeadByte(static_cast<unsigned char>(byte)));
  }
  EXPECT_FALSE(platform::ConsoleIsOwnWindow());
  platform::WaitForKeyPress();  // returns at once
}

}  // namespace
