// A decoded source at the edges of its interface: its format asked with null pointers, a read
// into no buffer, and a source over a pipe moved to its very end, which gives its bytes back.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <thread>

#include "audiere_abi.h"
#include "fixture_writers.h"
#include "flac_stream_writer.h"
#include "test_support.h"

namespace audiere_test {
namespace {

using test_support::TempDir;

std::vector<std::uint8_t> FlacBytes(int frames) {
  TFlacStreamInfo info;
  info.Total = static_cast<std::uint64_t>(frames);
  std::vector<std::int32_t> s = MakeSignal(2, frames, 44100, 0.5);
  for (auto& v : s) v >>= 16;
  return FlacStream(info, FlacFrames(info, s, 4096));
}

std::vector<std::uint8_t> WavBytes(const TempDir& dir, int frames) {
  WriteWithSndfile(dir / "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100,
                   MakeSignal(2, frames, 44100, 0.5));
  return test_support::ReadFileBytes(dir / "in.wav");
}

TEST(SourceEdges, NullArgumentsChangeNothing) {
  TempDir dir;
  for (const auto& bytes : {FlacBytes(5000), WavBytes(dir, 5000)}) {
    test_support::WriteFileBytes(dir / "in", bytes.data(), bytes.size());
    adr::SampleSource* source = AdrOpenSampleSource((dir / "in").c_str(), adr::FF_AUTODETECT);
    ASSERT_NE(source, nullptr);
    source->ref();
    source->getFormat(nullptr, nullptr, nullptr);
    std::int32_t rate = 0;
    source->getFormat(nullptr, &rate, nullptr);
    EXPECT_EQ(rate, 44100);
    EXPECT_EQ(source->read(100, nullptr), 0);
    EXPECT_EQ(source->getPosition(), 0);
    source->unref();
  }
}

// Moved forward to its end, a piped source has nothing more to give and has given every byte
// back; it reads nothing after.
TEST(SourceEdges, APipedSourceMovedToItsEnd) {
  std::signal(SIGPIPE, SIG_IGN);
  TempDir dir;
  for (const auto& bytes : {FlacBytes(300000), WavBytes(dir, 300000)}) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::thread writer([&] {
      for (std::size_t done = 0; done < bytes.size();) {
        ssize_t n = write(fds[1], bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
      close(fds[1]);
    });
    adr::SampleSource* source =
        AdrOpenSampleSource(("/dev/fd/" + std::to_string(fds[0])).c_str(), adr::FF_AUTODETECT);
    close(fds[0]);
    writer.join();
    ASSERT_NE(source, nullptr);
    source->ref();
    EXPECT_FALSE(source->isSeekable());
    source->setPosition(source->getLength());
    EXPECT_EQ(source->getPosition(), 300000);
    std::int16_t out[4] = {};
    EXPECT_EQ(source->read(1, out), 0);
    std::int32_t filled = -1, first = 0;
    AdrGetSourceDamage(source, &filled, &first);
    EXPECT_EQ(filled, 0);
    source->unref();
  }
}

}  // namespace
}  // namespace audiere_test
