// Where the libraries are looked for: the path rule and its lexical normalisation.
#include "common/library_path.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/platform.h"

namespace {

struct TPathCase {
  const char* Path;
  const char* Expected;  // a leading "@" stands for the current directory
};

std::string Expand(const char* expected) {
  std::string text = expected;
  if (text.starts_with("@")) {
    char cwd[4096];
    EXPECT_NE(getcwd(cwd, sizeof cwd), nullptr);
    std::string base = cwd;
    text = (base == "/" ? std::string() : base) + text.substr(1);
  }
  return text;
}

TEST(FullPath, FoldsDotsAndRepeatedDelimitersWithoutTouchingTheDisk) {
  const TPathCase cases[] = {
      {"/usr/lib/x.so", "/usr/lib/x.so"},
      {"/usr//lib///x.so", "/usr/lib/x.so"},
      {"/usr/./lib/./x.so", "/usr/lib/x.so"},
      {"/usr/lib/../share/x.so", "/usr/share/x.so"},
      {"/../../x.so", "/x.so"},
      {"/a/b/c/../../x.so", "/a/x.so"},
      {"/no/such/folder/../x.so", "/no/such/x.so"},
      {"/", "/"},
      {"/a/b/", "/a/b/"},
      {"rel/x.so", "@/rel/x.so"},
      {"./x.so", "@/x.so"},
  };
  for (const TPathCase& c : cases) {
    EXPECT_EQ(platform::FullPath(c.Path), Expand(c.Expected)) << c.Path;
  }
}

TEST(LibraryPath, JoinsTheDirectoryAndTheNameAndNeverGivesABareName) {
  EXPECT_EQ(LibraryPath("", "libx.so"), "");
  EXPECT_EQ(LibraryPath("/opt/xapack/", "libx.so"), "/opt/xapack/libx.so");
  EXPECT_EQ(LibraryPath("/opt/xapack", "libx.so"), "/opt/xapack/libx.so");
  EXPECT_EQ(LibraryPath("/opt/./bin/../xapack/", "libx.so"), "/opt/xapack/libx.so");
}

TEST(ProgramDirectory, IsTheRunningExecutablesFolderWithItsDelimiter) {
  std::string directory = ProgramDirectory();
  ASSERT_FALSE(directory.empty());
  EXPECT_EQ(directory.back(), '/');
  EXPECT_EQ(platform::ExecutablePath().rfind(directory, 0), 0u);
}

// Without the program's own folder nothing is loaded, not even a library that the system's
// search would find (the C library is loaded already): a bare name would let a file planted on
// the library path stand in for the tool's own.
TEST(OpenLibraryBesideProgram, LoadsNothingWithoutTheProgramsFolder) {
  EXPECT_EQ(OpenLibraryBesideProgram("", "libc.so.6"), nullptr);
  EXPECT_EQ(LibraryLoadFailure(),
            "the program's own folder is unknown, and it is loaded from nowhere else");
}

}  // namespace
