// The byte streams the backends decode from, reached directly: a pipe's bytes held in memory and
// given back as decoding goes forward, a file on disk, and a caller's file. Each refuses the
// seeks it cannot honour and reads nothing where nothing is held, in every state.
#include "byte_stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "files.h"
#include "native_file.h"
#include "open_failure.h"
#include "test_support.h"

namespace {

using adr_impl::TByteStream;

constexpr std::int64_t kChunk = std::int64_t{1} << 20;  // what a piped stream holds in one piece

std::vector<std::uint8_t> Pattern(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 % 251);
  return bytes;
}

// The stream of a pipe that brings bytes (as a shell's pipe named /proc/self/fd/N); a writer
// thread fills it, and stops where the stream stops reading.
std::unique_ptr<TByteStream> Piped(const std::vector<std::uint8_t>& bytes,
                                   std::int64_t most = adr_impl::kMostPipedBytes) {
  std::signal(SIGPIPE, SIG_IGN);
  int ends[2];
  if (pipe(ends) != 0) return nullptr;
  std::thread writer([&] {
    for (std::size_t done = 0; done < bytes.size();) {
      const ssize_t put = write(ends[1], bytes.data() + done, bytes.size() - done);
      if (put <= 0) break;
      done += static_cast<std::size_t>(put);
    }
    close(ends[1]);
  });
  auto stream =
      adr_impl::OpenDiskStream(("/proc/self/fd/" + std::to_string(ends[0])).c_str(), most);
  close(ends[0]);  // the writer of a refused pipe stops on its next write
  writer.join();
  return stream;
}

std::vector<std::uint8_t> ReadAt(TByteStream& stream, std::int64_t at, std::size_t size) {
  std::vector<std::uint8_t> got(size);
  if (!stream.Seek(at, SEEK_SET)) return {};
  got.resize(stream.Read(got.data(), size));
  return got;
}

TEST(ByteStreams, APipeIsHeldWholeAndSeeksWithinIt) {
  const auto bytes = Pattern(3 * kChunk + 100);
  const auto length = static_cast<std::int64_t>(bytes.size());
  auto stream = Piped(bytes);
  ASSERT_NE(stream, nullptr);
  EXPECT_FALSE(stream->CanRewind());
  EXPECT_EQ(stream->Size(), length);
  ASSERT_TRUE(stream->Seek(10, SEEK_SET));
  const struct {
    const char* Name;
    std::int64_t Offset;
    int Whence;
    bool Done;
    std::int64_t Position;  // afterwards
  } seeks[] = {
      {"forward from here", 20, SEEK_CUR, true, 30},
      {"before the start from here", -31, SEEK_CUR, false, 30},
      {"before the start", -1, SEEK_SET, false, 30},
      {"before the start from the end", -length - 1, SEEK_END, false, 30},
      {"past the largest position", std::numeric_limits<std::int64_t>::max(), SEEK_END, false, 30},
      {"no such origin", 0, SEEK_END + 10, false, 30},
      {"the end", 0, SEEK_END, true, length},
      {"past the end, as on disk", 5, SEEK_END, true, length + 5},
      {"back from past the end", -length - 5, SEEK_CUR, true, 0},
  };
  for (const auto& s : seeks) {
    EXPECT_EQ(stream->Seek(s.Offset, s.Whence), s.Done) << s.Name;
    EXPECT_EQ(stream->Tell(), s.Position) << s.Name;
  }
  std::uint8_t byte = 0;
  ASSERT_TRUE(stream->Seek(length, SEEK_SET));
  EXPECT_EQ(stream->Read(&byte, 1), 0u) << "nothing past the end";
  EXPECT_EQ(ReadAt(*stream, kChunk - 2, 4),
            std::vector<std::uint8_t>(bytes.begin() + kChunk - 2, bytes.begin() + kChunk + 2))
      << "across two pieces";
}

// Reading forward gives back what lies more than one piece behind; a seek there is refused, a
// seek into the piece behind is not. Once every byte is given back, nothing more is read.
TEST(ByteStreams, APipeGivesBackWhatDecodingHasPassed) {
  const auto bytes = Pattern(3 * kChunk + 100);
  const auto length = static_cast<std::int64_t>(bytes.size());
  auto stream = Piped(bytes);
  ASSERT_NE(stream, nullptr);
  stream->ReadForwardOnly();
  std::vector<std::uint8_t> all(bytes.size());
  ASSERT_TRUE(stream->Seek(0, SEEK_SET));
  EXPECT_EQ(stream->Read(all.data(), all.size()), bytes.size());
  EXPECT_EQ(all, bytes);
  EXPECT_FALSE(stream->Seek(2 * kChunk - 1, SEEK_SET)) << "given back";
  EXPECT_FALSE(stream->Seek(-length, SEEK_END)) << "given back";
  EXPECT_EQ(ReadAt(*stream, 2 * kChunk, 3),
            std::vector<std::uint8_t>(bytes.begin() + 2 * kChunk, bytes.begin() + 2 * kChunk + 3))
      << "the piece behind is kept";
  stream->GiveBackAll();
  std::uint8_t byte = 0;
  EXPECT_EQ(stream->Read(&byte, 1), 0u);
  EXPECT_FALSE(stream->Seek(length - 1, SEEK_SET));
}

TEST(ByteStreams, APipeBringingMoreThanTheMostIsRefused) {
  const auto bytes = Pattern(kChunk + 10);
  const auto length = static_cast<std::int64_t>(bytes.size());
  EXPECT_EQ(Piped(bytes, length - 1), nullptr);
  auto whole = Piped(bytes, length);
  ASSERT_NE(whole, nullptr);
  EXPECT_EQ(whole->Size(), length);
  auto empty = Piped({});
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->Size(), 0);
}

TEST(ByteStreams, AFileOnDiskRefusesWhatNoFileHas) {
  const test_support::TempDir dir;
  const auto bytes = Pattern(100);
  test_support::WriteFileBytes(dir / "file", bytes.data(), bytes.size());
  auto stream = adr_impl::OpenDiskStream((dir / "file").c_str());
  ASSERT_NE(stream, nullptr);
  EXPECT_TRUE(stream->CanRewind());
  EXPECT_FALSE(stream->Seek(-1, SEEK_SET));
  EXPECT_FALSE(stream->Seek(0, SEEK_END + 10));
  // A read larger than the buffer goes straight to the caller's memory; at the end it gets
  // nothing.
  std::vector<std::uint8_t> large(256 * 1024);
  ASSERT_TRUE(stream->Seek(0, SEEK_END));
  EXPECT_EQ(stream->Read(large.data(), large.size()), 0u);
  ASSERT_TRUE(stream->Seek(0, SEEK_SET));
  EXPECT_EQ(stream->Read(large.data(), large.size()), bytes.size());
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), large.begin()));
  // It keeps every byte, whatever the reader says of its way through.
  stream->ReadForwardOnly();
  stream->GiveBackAll();
  EXPECT_EQ(ReadAt(*stream, 0, 100), bytes);
  // A FIFO opened for writing is no pipe to read, also where pipes are accepted.
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0666), 0);
  EXPECT_FALSE(adr_impl::TNativeFile((dir / "fifo").c_str(), true, true).IsOpen());
}

// A caller's file that cannot report its position, for the size every backend asks first.
class TLostFile final : public adr::File {
 public:
  void ADR_CALL ref() override {}
  void ADR_CALL unref() override {}
  std::int32_t ADR_CALL read(void*, std::int32_t) override { return 0; }
  std::int32_t ADR_CALL write(const void*, std::int32_t) override { return 0; }
  std::int32_t ADR_CALL seek(std::int32_t, std::int32_t) override { return 1; }
  std::int32_t ADR_CALL tell() override { return -1; }
};

TEST(ByteStreams, ACallersFileTakesOnlyWhatItsInterfaceCanSay) {
  const auto bytes = Pattern(100);
  auto stream = adr_impl::WrapFile(
      adr_impl::CreateMemoryFile(bytes.data(), static_cast<std::int32_t>(bytes.size())));
  EXPECT_EQ(stream->Size(), 100);
  for (const std::int64_t offset : {std::int64_t{std::numeric_limits<std::int32_t>::min()} - 1,
                                    std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1}) {
    EXPECT_FALSE(stream->Seek(offset, SEEK_CUR)) << offset << ": beyond 32 bits";
  }
  EXPECT_FALSE(stream->Seek(0, SEEK_END + 10));
  EXPECT_EQ(stream->Tell(), 0);
  TLostFile lost;
  EXPECT_EQ(adr_impl::WrapFile(&lost)->Size(), -1);
}

// The file layer's note of why an open failed: a call that failed without an error number (as
// GetLastError may say) still counts, only the first failure is kept, and each thread has its own.
TEST(ByteStreams, TheFirstFailedFileCallIsNotedForItsThreadOnly) {
  adr_impl::ClearFileFailure();
  EXPECT_EQ(adr_impl::FirstFileFailure(), 0);
  adr_impl::NoteFileFailure(0);
  EXPECT_EQ(adr_impl::FirstFileFailure(), -1);
  adr_impl::NoteFileFailure(EIO);
  EXPECT_EQ(adr_impl::FirstFileFailure(), -1);
  int other_thread = -2;
  std::thread([&other_thread] {
    adr_impl::NoteFileFailure(ENOENT);
    other_thread = adr_impl::FirstFileFailure();
  }).join();
  EXPECT_EQ(other_thread, ENOENT);
  EXPECT_EQ(adr_impl::FirstFileFailure(), -1);
  adr_impl::ClearFileFailure();
  adr_impl::NoteFileFailure(EIO);
  EXPECT_EQ(adr_impl::FirstFileFailure(), EIO);
  adr_impl::ClearFileFailure();
}

}  // namespace
