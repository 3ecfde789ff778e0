// The platform layer's files at the edges the tool's runs do not reach: an output file that is
// not open, names that end in a folder delimiter, chains and loops of symbolic links with
// absolute and long targets, a device written in place, nothing to reserve; an input file read
// past its end, at a negative offset or closed; folders made on the way; relative full paths.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/platform.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using test_support::ReadFileBytes;
using test_support::TempDir;

std::string Text(const fs::path& path) {
  const auto bytes = ReadFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

bool WriteWhole(const std::string& path, const std::string& text) {
  platform::OutputFile file;
  return file.Open(path) && file.Reserve(static_cast<std::int64_t>(text.size())) &&
         file.Write(text.data(), text.size()) && file.Commit();
}

TEST(OutputFile, NotOpenRefusesEverything) {
  platform::OutputFile file;
  EXPECT_FALSE(file.Reserve(1));
  EXPECT_FALSE(file.Write("x", 1));
  EXPECT_FALSE(file.Commit());
  file.Discard();
  EXPECT_EQ(file.Error(), 0);
}

TEST(OutputFile, ANameEndingInADelimiterIsAFolder) {
  TempDir dir;
  platform::OutputFile file;
  EXPECT_FALSE(file.Open((dir / "missing").string() + "/"));
  EXPECT_EQ(file.Error(), EISDIR);
  EXPECT_TRUE(test_support::NamesIn(dir.Path()).empty());
}

TEST(OutputFile, SymbolicLinksAreFollowedToTheirEnd) {
  TempDir dir;
  // An absolute target, reached through a relative link, whose target name is longer than the
  // first buffer the link is read into.
  const std::string long_name = std::string(240, 'n') + ".xa";
  fs::create_symlink(dir / long_name, dir / "absolute.xa");
  fs::create_symlink("absolute.xa", dir / "relative.xa");
  ASSERT_TRUE(WriteWhole((dir / "relative.xa").string(), "through two links"));
  EXPECT_TRUE(fs::is_symlink(dir / "relative.xa"));
  EXPECT_TRUE(fs::is_symlink(dir / "absolute.xa"));
  EXPECT_EQ(Text(dir / long_name), "through two links");

  // A link from the current folder, named without a folder.
  const fs::path saved = fs::current_path();
  fs::current_path(dir.Path());
  EXPECT_TRUE(WriteWhole("relative.xa", "again"));
  fs::current_path(saved);
  EXPECT_EQ(Text(dir / long_name), "again");

  // A loop of links leads nowhere.
  fs::create_symlink("loop-b", dir / "loop-a");
  fs::create_symlink("loop-a", dir / "loop-b");
  platform::OutputFile looped;
  EXPECT_FALSE(looped.Open((dir / "loop-a").string()));
  EXPECT_EQ(looped.Error(), ELOOP);
}

TEST(OutputFile, ADeviceWithoutPositionsIsWrittenInPlace) {
  platform::OutputFile file;
  ASSERT_TRUE(file.Open("/dev/null"));
  EXPECT_TRUE(file.Reserve(4096));  // nothing to reserve on a device written in place
  EXPECT_TRUE(file.Write("x", 1));
  EXPECT_TRUE(file.Commit());
}

TEST(ReadFileStart, TellsWhatANameHolds) {
  TempDir dir;
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0666), 0);
  fs::create_directory(dir / "folder");
  test_support::WriteFileText(dir / "short", "abc");

  const platform::TFileStart fifo = platform::ReadFileStart((dir / "fifo").string(), 4);
  EXPECT_TRUE(fifo.Exists && fifo.IsPipe && !fifo.IsRegular);
  const platform::TFileStart folder = platform::ReadFileStart((dir / "folder").string(), 4);
  EXPECT_TRUE(folder.Exists && folder.IsDirectory);
  const platform::TFileStart short_file = platform::ReadFileStart((dir / "short").string(), 8);
  EXPECT_TRUE(short_file.Readable);
  EXPECT_EQ(short_file.Bytes, "abc");
  const platform::TFileStart missing = platform::ReadFileStart((dir / "none" / "x").string(), 8);
  EXPECT_FALSE(missing.Exists);
  EXPECT_EQ(missing.Error, ENOENT);
  // A name below a file: the system says it is no folder, and nothing of that name exists.
  const platform::TFileStart below = platform::ReadFileStart((dir / "short" / "x").string(), 8);
  EXPECT_FALSE(below.Exists);
  EXPECT_EQ(below.Error, ENOTDIR);
}

}  // namespace

namespace {

TEST(InputFile, ReadsExactlyOrSaysWhy) {
  TempDir dir;
  test_support::WriteFileText(dir / "three", "abc");
  platform::InputFile file;
  char buffer[8] = {};
  EXPECT_FALSE(file.ReadAt(0, buffer, 1));  // not open
  ASSERT_TRUE(file.Open((dir / "three").string()));
  EXPECT_EQ(file.Size(), 3);
  EXPECT_FALSE(file.ReadAt(-1, buffer, 1));
  EXPECT_EQ(file.ReadError(), EINVAL);
  EXPECT_FALSE(file.ReadAt(1, buffer, 8));  // the end comes first: no error
  EXPECT_EQ(file.ReadError(), 0);
  EXPECT_TRUE(file.ReadAt(1, buffer, 2));
  EXPECT_EQ(std::string(buffer, 2), "bc");
  file.Close();
  EXPECT_FALSE(file.Open((dir / "none").string()));
  EXPECT_FALSE(file.Open(dir.Path().string()));  // a folder
}

TEST(MakeFolders, MakesEachFolderOnTheWay) {
  TempDir dir;
  EXPECT_EQ(platform::MakeFolders(""), ENOENT);
  const std::string deep = (dir / "a" / "b" / "c").string();
  EXPECT_EQ(platform::MakeFolders(deep), 0);
  EXPECT_TRUE(fs::is_directory(deep));
  EXPECT_EQ(platform::MakeFolders(deep), 0);  // already there
  test_support::WriteFileText(dir / "file", "x");
  EXPECT_EQ(platform::MakeFolders((dir / "file").string()), ENOTDIR);
  EXPECT_EQ(platform::MakeFolders((dir / "file" / "below").string()), ENOTDIR);
}

TEST(OutputFile, ReservingNothingIsNothingToDo) {
  TempDir dir;
  platform::OutputFile file;
  ASSERT_TRUE(file.Open((dir / "out.xa").string()));
  EXPECT_TRUE(file.Reserve(0));
  EXPECT_TRUE(file.Write("x", 1));
  EXPECT_TRUE(file.Commit());
  EXPECT_EQ(Text(dir / "out.xa"), "x");
}

TEST(FullPath, ARelativeOrEmptyNameStartsAtTheCurrentFolder) {
  const std::string here = fs::current_path().string();
  EXPECT_EQ(platform::FullPath("a/./b/../c"), (here == "/" ? "" : here) + "/a/c");
  EXPECT_EQ(platform::FullPath(""), here + (here == "/" ? "" : "/"));
}

}  // namespace
