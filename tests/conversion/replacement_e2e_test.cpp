// What a run of the built tool may replace, and how: the XA file takes the old one's place only
// when it is written whole, never over one of the run's inputs or a file of another kind; a
// symbolic link's target is what is replaced, and a device or a FIFO is written where it is.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"
#include "wav_fixtures.h"

namespace {

namespace fs = std::filesystem;
using test_support::NamesIn;
using test_support::ReadFileBytes;
using test_support::TempDir;
using test_support::WriteFileText;
using wav_fixtures::StereoSignal;
using wav_fixtures::WriteWav16;

// Runs the built tool as a separate process in a fresh folder and judges it by exit status,
// standard output, and the names and bytes it leaves behind. TFolder supplies the same two inputs
// to each case and obtains the reference bytes from a conversion in another folder. One table
// lists output names that must be refused with the folder unchanged, another those that must be
// replaced completely. The remaining tests cover permission bits, symbolic links, a device and a
// FIFO, where the output's own kind decides how it is written.
void WriteFlac(const fs::path& path) {
  SF_INFO info{};
  info.samplerate = 44100;
  info.channels = 2;
  info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr);
  std::vector<std::int16_t> samples = StereoSignal(500, 3);
  sf_writef_short(file, samples.data(), 500);
  sf_close(file);
}

// The two inputs every case has: a.wav and b.wav, 16-bit stereo at 44100 Hz.
struct TFolder {
  TempDir Dir;
  // The two inputs differ in length, 2500 and 300 frames, so converting the wrong one cannot give
  // the expected bytes.
  TFolder() {
    WriteWav16(Dir / "a.wav", StereoSignal(2500, 1), 2, 44100);  // over one block
    WriteWav16(Dir / "b.wav", StereoSignal(300, 2), 2, 44100);
  }
  // The bytes a conversion of a.wav gives.
  std::vector<std::uint8_t> Expected() const {
    // The reference conversion has its own folder, where fresh.xa is a new name and where its
    // output cannot show up in the case's list of names.
    TempDir other;
    fs::copy_file(Dir / "a.wav", other / "a.wav");
    // EXPECT is used because the ASSERT macros return without a value and do not compile in a
    // function that returns one.
    EXPECT_EQ(test_support::RunXapackIn(other, {"fresh.xa", "a.wav"}).ExitStatus, 0);
    return ReadFileBytes(other / "fresh.xa");
  }
};

// Prepare runs once a.wav and b.wav exist, so it can link to them. Args starts with the output
// name, unless an empty argument comes before it, and Line is the whole expected output.
struct TRefusedCase {
  const char* Name;
  std::function<void(const fs::path&)> Prepare;
  std::vector<std::string> Args;
  std::string Line;
};

// Both texts begin with the closing quote of the file name: "Error: \"a.wav" plus this gives
// Error: "a.wav" is an input of this run. They must stay above kRefused, which is built from them
// during start-up in order of definition.
const std::string kInputLine = "\" is an input of this run; it is not overwritten.\n";
const std::string kNotXALine = "\" is not an XA file; it is not replaced.\n";

// For cases that need no more than the two inputs. An empty std::function in its place would throw
// when called.
void Nothing(const fs::path&) {}

// The link cases separate two rules. The hard link and the link to a.wav are other names of an
// input, so comparing names is not enough; the link to b.wav leads to a file that is no input of
// that run and is refused for its content.
const TRefusedCase kRefused[] = {
    {"TheInputsOwnName", Nothing, {"a.wav", "a.wav"}, "Error: \"a.wav" + kInputLine},
    {"TheSecondInput", Nothing, {"b.wav", "a.wav", "b.wav"}, "Error: \"b.wav" + kInputLine},
    {"AnotherSpelling", Nothing, {"./a.wav", "a.wav"}, "Error: \"./a.wav" + kInputLine},
    {"AHardLink",
     [](const fs::path& dir) { fs::create_hard_link(dir / "a.wav", dir / "hard.xa"); },
     {"hard.xa", "a.wav"},
     "Error: \"hard.xa" + kInputLine},
    {"ASymbolicLink",
     [](const fs::path& dir) { fs::create_symlink("a.wav", dir / "link.xa"); },
     {"link.xa", "a.wav"},
     "Error: \"link.xa" + kInputLine},
    // xapack "$out" a.wav b.wav with $out empty: the empty argument is ignored.
    {"AWavNamedByAnEmptyArgument", Nothing, {"", "b.wav", "a.wav"}, "Error: \"b.wav" + kNotXALine},
    {"AFlac",
     [](const fs::path& dir) { WriteFlac(dir / "c.flac"); },
     {"c.flac", "a.wav"},
     "Error: \"c.flac" + kNotXALine},
    {"AText",
     [](const fs::path& dir) { WriteFileText(dir / "notes.xa", "my notes"); },
     {"notes.xa", "a.wav"},
     "Error: \"notes.xa" + kNotXALine},
    {"LessThanAMagic",
     [](const fs::path& dir) { WriteFileText(dir / "short.xa", "XA3"); },
     {"short.xa", "a.wav"},
     "Error: \"short.xa" + kNotXALine},
    {"ALinkToAWav",
     [](const fs::path& dir) { fs::create_symlink("b.wav", dir / "link.xa"); },
     {"link.xa", "a.wav"},
     "Error: \"link.xa" + kNotXALine},
};

TEST(XAName, ThatWouldDestroyAnotherFileIsRefusedBeforeAnythingIsTouched) {
  for (const TRefusedCase& c : kRefused) {
    for (bool compress : {false, true}) {
      SCOPED_TRACE(std::string(c.Name) + (compress ? " /compress" : ""));
      TFolder folder;
      c.Prepare(folder.Dir.Path());
      // Taken after Prepare, so the case's own files are included. Comparing names together with
      // bytes catches a changed file, a missing one and a leftover temporary one.
      std::vector<std::pair<std::string, std::vector<std::uint8_t>>> before;
      for (const std::string& name : NamesIn(folder.Dir.Path())) {
        before.emplace_back(name, ReadFileBytes(folder.Dir / name));
      }
      std::vector<std::string> args = c.Args;
      if (compress) args.push_back("/compress");
      const auto run = test_support::RunXapackIn(folder.Dir, args);
      // The whole output must equal the error line, so the refusal comes before any track has been
      // reported.
      EXPECT_EQ(run.Stdout, c.Line);
      EXPECT_EQ(run.ExitStatus, 1);
      std::vector<std::pair<std::string, std::vector<std::uint8_t>>> after;
      for (const std::string& name : NamesIn(folder.Dir.Path())) {
        after.emplace_back(name, ReadFileBytes(folder.Dir / name));
      }
      EXPECT_TRUE(before == after);
    }
  }
}

struct TReplacedCase {
  const char* Name;
  std::function<void(const fs::path&)> Prepare;
};

const TReplacedCase kReplaced[] = {
    {"NoFile", Nothing},
    {"AnEmptyFile", [](const fs::path& dir) { WriteFileText(dir / "out.xa", ""); }},
    {"AnXAFile",
     [](const fs::path& dir) {
       // The old file is recognised by its first four bytes; the 0x5A filler would spoil the
       // comparison with the expected bytes if any of it survived.
       std::vector<std::uint8_t> old(9000, 0x5A);
       old[0] = 0x65, old[1] = 0x34, old[2] = 0x78, old[3] = 0x92;
       test_support::WriteFileBytes(dir / "out.xa", old.data(), old.size());
     }},
    {"AParallelXAFile",
     [](const fs::path& dir) { WriteFileText(dir / "out.xa", "XA30 and more than a track"); }},
};

TEST(XAName, ThatHoldsNothingOrAnEarlierXAFileIsReplacedWhole) {
  for (const TReplacedCase& c : kReplaced) {
    SCOPED_TRACE(c.Name);
    TFolder folder;
    c.Prepare(folder.Dir.Path());
    const auto run = test_support::RunXapackIn(folder.Dir, {"out.xa", "a.wav"});
    EXPECT_EQ(run.ExitStatus, 0);
    EXPECT_EQ(ReadFileBytes(folder.Dir / "out.xa"), folder.Expected());
    // Nothing beside it: the new file took the old one's name.
    EXPECT_EQ(NamesIn(folder.Dir.Path()), std::vector<std::string>({"a.wav", "b.wav", "out.xa"}));
  }
}

// lstat looks at the name itself and does not follow a link. The mask drops the file type, so a
// regular file's 0100640 becomes 0640.
mode_t ModeOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(lstat(path.c_str(), &info), 0);
  return info.st_mode & 07777;
}

TEST(XAName, KeepsTheOldFilesPermissionBits) {
  for (mode_t mode : {0640, 0604, 0600, 0777}) {
    SCOPED_TRACE(mode);
    TFolder folder;
    WriteFileText(folder.Dir / "out.xa", "XA30 old");
    // Set with chmod because the umask limits the mode of a newly created file: under 022, 0777
    // would become 0755.
    ASSERT_EQ(chmod((folder.Dir / "out.xa").c_str(), mode), 0);
    ASSERT_EQ(test_support::RunXapackIn(folder.Dir, {"out.xa", "a.wav"}).ExitStatus, 0);
    EXPECT_EQ(ModeOf(folder.Dir / "out.xa"), mode);
    EXPECT_EQ(ReadFileBytes(folder.Dir / "out.xa"), folder.Expected());
  }
  // A new file gets what the umask leaves of rw-rw-rw-, as any file a program creates.
  TFolder folder;
  // The umask can be read only by setting it, so it is put back at once; the tool started below
  // inherits it. With 022 the new file must have 0644.
  mode_t mask = umask(0);
  umask(mask);
  ASSERT_EQ(test_support::RunXapackIn(folder.Dir, {"new.xa", "a.wav"}).ExitStatus, 0);
  EXPECT_EQ(ModeOf(folder.Dir / "new.xa"), 0666 & ~mask);
}

TEST(XAName, ASymbolicLinkHasItsTargetReplaced) {
  TFolder folder;
  const fs::path& dir = folder.Dir.Path();
  fs::create_directory(dir / "store");
  WriteFileText(dir / "store" / "target.xa", "XA30 old");
  ASSERT_EQ(chmod((dir / "store" / "target.xa").c_str(), 0640), 0);
  fs::create_symlink("store/target.xa", dir / "link.xa");  // relative to the link's folder
  fs::create_directory(dir / "links");
  // A relative target is resolved from the link's own folder, so chain.xa leads to link.xa and
  // from there to store/target.xa. Resolved from the working directory, it would point outside the
  // test folder.
  fs::create_symlink("../link.xa", dir / "links" / "chain.xa");
  fs::create_symlink("store/new.xa", dir / "dangling.xa");

  ASSERT_EQ(test_support::RunXapackIn(folder.Dir, {"links/chain.xa", "a.wav"}).ExitStatus, 0);
  EXPECT_TRUE(fs::is_symlink(dir / "links" / "chain.xa"));
  EXPECT_TRUE(fs::is_symlink(dir / "link.xa"));
  EXPECT_EQ(ReadFileBytes(dir / "store" / "target.xa"), folder.Expected());
  EXPECT_EQ(ModeOf(dir / "store" / "target.xa"), 0640);

  // A link to a file that does not exist yet makes that file, as opening it would.
  ASSERT_EQ(test_support::RunXapackIn(folder.Dir, {"dangling.xa", "a.wav"}).ExitStatus, 0);
  EXPECT_TRUE(fs::is_symlink(dir / "dangling.xa"));
  EXPECT_EQ(ReadFileBytes(dir / "store" / "new.xa"), folder.Expected());
  EXPECT_EQ(NamesIn(dir / "store"), std::vector<std::string>({"new.xa", "target.xa"}));
  EXPECT_EQ(NamesIn(dir), std::vector<std::string>(
                              {"a.wav", "b.wav", "dangling.xa", "link.xa", "links", "store"}));
}

// "../" repeated reaches the root from any working directory.
std::string RelativeToRoot(const fs::path& from, const std::string& absolute) {
  std::string relative;
  // The root counts as a path element too: "/tmp/x" has three and gives "../../../", one step more
  // than needed, which does no harm because ".." at the root stays there.
  for (auto it = from.begin(); it != from.end(); ++it) relative += "../";
  return relative + absolute.substr(1);
}

TEST(XAName, ADeviceIsWrittenInPlace) {
  TFolder folder;
  const std::string null_device = RelativeToRoot(folder.Dir.Path(), "/dev/null");
  const auto run = test_support::RunXapackIn(folder.Dir, {null_device, "a.wav", "/compress"});
  EXPECT_EQ(run.ExitStatus, 0);
  struct stat info {};
  ASSERT_EQ(stat("/dev/null", &info), 0);
  // Replacing by rename would have put a regular file where the device was.
  EXPECT_TRUE(S_ISCHR(info.st_mode));
  EXPECT_EQ(NamesIn(folder.Dir.Path()), std::vector<std::string>({"a.wav", "b.wav"}));
}

TEST(XAName, AFIFOIsWrittenInPlace) {
  TFolder folder;
  const fs::path fifo = folder.Dir / "pipe.xa";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
  std::vector<std::uint8_t> received;
  // The reader has to run alongside the tool, because opening a FIFO for writing waits until
  // someone opens it for reading, and the other way round. A read of 0 means that all writers have
  // closed it.
  std::thread reader([&] {
    int fd = open(fifo.c_str(), O_RDONLY);
    if (fd < 0) return;
    std::uint8_t chunk[4096];
    for (ssize_t got; (got = read(fd, chunk, sizeof chunk)) > 0;) {
      received.insert(received.end(), chunk, chunk + got);
    }
    close(fd);
  });
  const auto run = test_support::RunXapackIn(folder.Dir, {"pipe.xa", "a.wav"});
  // A FIFO cannot be positioned in: the file is written in order, its gap as zeros.
  EXPECT_TRUE(run.Stdout.ends_with("Track #0: Writing\n")) << run.Stdout;
  EXPECT_EQ(run.ExitStatus, 0);
  // A reader still waiting in its open would make the join below wait forever; this open lets it
  // go on. O_NONBLOCK makes the call fail instead of waiting when the reader has already finished.
  int unblock = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);  // in case the tool never opened it
  if (unblock >= 0) close(unblock);
  // The thread fills received, so it must have ended before the bytes are compared.
  reader.join();
  EXPECT_TRUE(fs::is_fifo(fifo));
  ASSERT_EQ(test_support::RunXapackIn(folder.Dir, {"file.xa", "a.wav"}).ExitStatus, 0);
  EXPECT_EQ(received, ReadFileBytes(folder.Dir / "file.xa"));
  fs::remove(folder.Dir / "file.xa");
  EXPECT_EQ(NamesIn(folder.Dir.Path()), std::vector<std::string>({"a.wav", "b.wav", "pipe.xa"}));
}

}  // namespace
