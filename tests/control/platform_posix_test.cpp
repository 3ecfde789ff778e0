// The POSIX platform layer where the tool's runs seldom go: a current folder deeper than the
// system's path limit, the numeric locale's decimal separator (one byte, two bytes, a locale that
// cannot be loaded, one whose character set is missing), every slot for new files taken at once,
// and what POSIX has not of the Windows console.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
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
