// The decoding library's file layer when its system calls fail (the fault seams' build): a pipe
// whose fstat fails after its open, whose wait for a writer is interrupted or fails, whose read
// fails; a writeable file whose write is interrupted or fails and whose position cannot be
// asked. Each either decodes exactly what an undisturbed open decodes, or opens nothing and
// leaves no descriptor behind. An open that fails says why (AdrGetOpenFailure).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "audiere_abi.h"
#include "fault_plan.h"
#include "test_support.h"

namespace {

constexpr int kRate = 8000;

std::vector<std::int16_t> Samples() {
  std::vector<std::int16_t> samples(1000);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<std::int16_t>((static_cast<int>(i) * 97) % 20000 - 10000);
  }
  return samples;
}

void Put(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// A canonical WAV file of 16-bit mono samples.
std::vector<std::uint8_t> Wav(const std::vector<std::int16_t>& samples) {
  const auto data = static_cast<std::uint32_t>(2 * samples.size());
  std::vector<std::uint8_t> out;
  const auto text = [&](const char* four) { out.insert(out.end(), four, four + 4); };
  text("RIFF");
  Put(out, 36 + data, 4);
  text("WAVE");
  text("fmt ");
  Put(out, 16, 4);
  Put(out, 1, 2);  // PCM
  Put(out, 1, 2);  // mono
  Put(out, kRate, 4);
  Put(out, 2 * kRate, 4);
  Put(out, 2, 2);
  Put(out, 16, 2);
  text("data");
  Put(out, data, 4);
  for (const std::int16_t s : samples) Put(out, static_cast<std::uint16_t>(s), 2);
  return out;
}

std::size_t OpenDescriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++n;
  }
  return n;
}

// Everything a source gives, or nothing where there is no source.
std::vector<std::int16_t> Decoded(adr::SampleSource* source) {
  std::vector<std::int16_t> all;
  if (source == nullptr) return all;
  source->ref();
  std::int32_t channels = 0, rate = 0, format = 0;
  source->getFormat(&channels, &rate, &format);
  EXPECT_EQ(channels, 1);
  EXPECT_EQ(rate, kRate);
  EXPECT_EQ(format, adr::SF_S16);
  std::int16_t chunk[256];
  for (std::int32_t got; (got = source->read(256, chunk)) > 0;)
    all.insert(all.end(), chunk, chunk + got);
  source->unref();
  return all;
}

TEST(FileLayerFaults, APipeOpensWholeOrNotAtAll) {
  const auto samples = Samples();
  const auto wav = Wav(samples);
  const struct {
    const char* Name;
    const char* Call;
    int Error;
    bool Opens;
  } cases[] = {
      {"fstat fails after the open", "fstat", EIO, false},
      {"the wait for a writer is interrupted", "poll", EINTR, true},
      {"the wait for a writer fails", "poll", EIO, true},
      {"the descriptor stays non-blocking", "fcntl", EIO, true},
      {"a read is interrupted", "read", EINTR, true},
      {"a read fails", "read", EIO, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::size_t descriptors = OpenDescriptors();
    // The shell's pipe named as /proc/self/fd/N, its writer gone: the bytes wait in the pipe.
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    ASSERT_EQ(write(ends[1], wav.data(), wav.size()), static_cast<ssize_t>(wav.size()));
    close(ends[1]);
    const std::string name = "/proc/self/fd/" + std::to_string(ends[0]);
    fault_plan::FailCalls(c.Call, c.Error);
    adr::SampleSource* source = AdrOpenSampleSource(name.c_str(), adr::FF_AUTODETECT);
    EXPECT_EQ(fault_plan::FailedCalls(c.Call), 1) << "the fault was not reached";
    fault_plan::Clear();
    EXPECT_EQ(source != nullptr, c.Opens);
    if (c.Opens) {
      EXPECT_EQ(Decoded(source), samples);
    }
    close(ends[0]);
    EXPECT_EQ(OpenDescriptors(), descriptors);
  }
}

// The writeable file AdrOpenFile gives, whose system calls fail once.
TEST(FileLayerFaults, AWriteableFileSaysWhatItCouldNotDo) {
  const test_support::TempDir dir;
  const std::string path = (dir / "file").string();
  adr::File* file = AdrOpenFile(path.c_str(), 1);
  ASSERT_NE(file, nullptr);
  file->ref();
  const char text[] = "0123456789";
  fault_plan::FailCalls("write", EINTR);
  EXPECT_EQ(file->write(text, 10), 10) << "an interrupted write is done again";
  fault_plan::FailCalls("write", EIO);
  EXPECT_EQ(file->write(text, 10), 0);
  fault_plan::FailCalls("lseek", EIO);
  EXPECT_EQ(file->tell(), -1);
  EXPECT_EQ(fault_plan::FailedCalls("write"), 2);
  EXPECT_EQ(fault_plan::FailedCalls("lseek"), 1);
  fault_plan::Clear();
  EXPECT_EQ(file->tell(), 10);
  file->unref();
  const auto bytes = test_support::ReadFileBytes(dir / "file");
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "0123456789");
}

// Why an open failed, as the caller learns it: a call on the file that failed, with the system's
// error number, comes before what the decoders made of the bytes they did not get; then memory
// that ran out; then no audio. An open that succeeds says there was no failure.
TEST(FileLayerFaults, AnOpenSaysWhyItFailed) {
  const test_support::TempDir dir;
  const auto wav = Wav(Samples());
  test_support::WriteFileBytes(dir / "in.wav", wav.data(), wav.size());
  test_support::WriteFileText(dir / "notes.txt", "plain text, no audio");
  const struct {
    const char* Name;
    const char* File;
    const char* Call;  // the call that fails, or every allocation where null
    int Times;         // how often it fails; -1: every time
    int Error;
    std::int32_t Kind;
    std::int32_t SystemError;
  } cases[] = {
      {"the open fails", "in.wav", "open", 1, EACCES, adr::OPEN_READ_FAILED, EACCES},
      {"fstat fails after the open", "in.wav", "fstat", 1, EIO, adr::OPEN_READ_FAILED, EIO},
      {"every read fails", "in.wav", "read", -1, EIO, adr::OPEN_READ_FAILED, EIO},
      {"every seek fails", "in.wav", "lseek", -1, EIO, adr::OPEN_READ_FAILED, EIO},
      {"memory runs out", "in.wav", nullptr, -1, 0, adr::OPEN_OUT_OF_MEMORY, 0},
      {"a read fails in a file of no audio", "notes.txt", "read", 1, EIO, adr::OPEN_READ_FAILED,
       EIO},
      // the decoders read the header again, and it opens
      {"one read fails", "in.wav", "read", 1, EIO, adr::OPEN_NO_FAILURE, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    if (c.Call != nullptr) {
      fault_plan::FailCalls(c.Call, c.Error, c.Times);
    } else {
      fault_plan::FailAllocations(1, c.Times);
    }
    adr::SampleSource* source = AdrOpenSampleSource((dir / c.File).c_str(), adr::FF_AUTODETECT);
    if (c.Call != nullptr) EXPECT_GE(fault_plan::FailedCalls(c.Call), 1) << "not reached";
    fault_plan::Clear();
    std::int32_t error = -1;
    EXPECT_EQ(AdrGetOpenFailure(&error), c.Kind);
    EXPECT_EQ(error, c.SystemError);
    EXPECT_EQ(source != nullptr, c.Kind == adr::OPEN_NO_FAILURE);
    if (source != nullptr) EXPECT_EQ(Decoded(source), Samples());
  }
  // The library's own file handed back to it: its failed read is said in the same words.
  adr::File* own = AdrOpenFile((dir / "in.wav").c_str(), 0);
  ASSERT_NE(own, nullptr);
  own->ref();
  fault_plan::FailCalls("read", EIO, -1);
  EXPECT_EQ(AdrOpenSampleSourceFromFile(own, adr::FF_AUTODETECT), nullptr);
  EXPECT_GE(fault_plan::FailedCalls("read"), 1);
  fault_plan::Clear();
  own->unref();
  std::int32_t own_error = -1;
  EXPECT_EQ(AdrGetOpenFailure(&own_error), adr::OPEN_READ_FAILED);
  EXPECT_EQ(own_error, EIO);
  // Undisturbed: no audio in the text; nothing failed once the file opens.
  std::int32_t error = -1;
  EXPECT_EQ(AdrOpenSampleSource((dir / "notes.txt").c_str(), adr::FF_AUTODETECT), nullptr);
  EXPECT_EQ(AdrGetOpenFailure(&error), adr::OPEN_NO_AUDIO);
  EXPECT_EQ(error, 0);
  adr::SampleSource* source = AdrOpenSampleSource((dir / "in.wav").c_str(), adr::FF_AUTODETECT);
  EXPECT_EQ(AdrGetOpenFailure(nullptr), adr::OPEN_NO_FAILURE);
  EXPECT_EQ(Decoded(source), Samples());
}

}  // namespace
