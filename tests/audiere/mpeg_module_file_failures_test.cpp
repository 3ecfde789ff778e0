// MP3 and modules from a caller's file (AdrOpenSampleSourceFromFile) that stops working part
// way, as a file on a drive that goes away does: from its Nth call on, every read, seek and tell
// fails; and an MP3 file rewritten while it is read. N runs over the whole decode (open, read
// through, back to the start, a seek), a few hundred points spread over it and every call of the
// first rewind after the open: each run gives null or a source that keeps its promise (it
// delivers exactly its length, silence where decoding stopped), whatever it delivered before the
// first silence being what an undisturbed run delivers there.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iostream>
#include <limits>
#include <string>
#include <vector>

#include "audiere_abi.h"
#include "decoding_support.h"
#include "fixture_writers.h"
#include "mpeg_fixtures.h"
#include "test_support.h"

namespace audiere_test {
namespace {

using TBytes = std::vector<std::uint8_t>;

// From its Nth call on, every call fails; or, given other bytes, the file holds those instead
// (it was rewritten while it was read).
class TBreakingFile final : public adr::File {
 public:
  TBreakingFile(const TBytes& bytes, std::int64_t from_call, const TBytes* rewritten)
      : Bytes(&bytes), FromCall(from_call), Rewritten(rewritten) {}
  void ADR_CALL ref() override { ++References; }
  void ADR_CALL unref() override {
    if (--References == 0) delete this;
  }
  std::int32_t ADR_CALL read(void* buffer, std::int32_t size) override {
    if (Fails() || size <= 0 || Position >= Bytes->size()) return 0;
    const std::size_t n = std::min(static_cast<std::size_t>(size), Bytes->size() - Position);
    std::memcpy(buffer, Bytes->data() + Position, n);
    Position += n;
    return static_cast<std::int32_t>(n);
  }
  std::int32_t ADR_CALL write(const void*, std::int32_t) override { return 0; }
  std::int32_t ADR_CALL seek(std::int32_t position, std::int32_t mode) override {
    if (Fails()) return 0;
    const std::int64_t base = mode == BEGIN     ? 0
                              : mode == CURRENT ? static_cast<std::int64_t>(Position)
                                                : static_cast<std::int64_t>(Bytes->size());
    if (base + position < 0) return 0;
    Position = static_cast<std::size_t>(base + position);
    return 1;
  }
  std::int32_t ADR_CALL tell() override {
    return Fails() ? -1 : static_cast<std::int32_t>(Position);
  }
  std::int64_t Calls() const { return CallCount; }

 private:
  bool Fails() {
    if (++CallCount < FromCall) return false;
    if (!Rewritten) return true;
    Bytes = Rewritten;
    return false;
  }

  const TBytes* Bytes;
  std::int64_t FromCall;
  const TBytes* Rewritten;
  std::int64_t CallCount = 0;
  std::size_t Position = 0;
  int References = 0;
};

struct TRun {
  bool Opened = false;
  TDecoded First, Again;  // read through, then once more after reset()
  std::int64_t OpenCalls = 0, Calls = 0;
};

TRun RunWith(const TBytes& bytes, std::int64_t from_call, const TBytes* rewritten = nullptr) {
  TRun run;
  auto* file = new TBreakingFile(bytes, from_call, rewritten);
  file->ref();
  adr::SampleSource* source = AdrOpenSampleSourceFromFile(file, adr::FF_AUTODETECT);
  if (source) {
    run.Opened = true;
    run.OpenCalls = file->Calls();
    source->ref();
    run.First = ReadAll(source);
    source->reset();
    run.Again = ReadAll(source);
    source->setPosition(run.First.Length / 2);
    std::vector<std::uint8_t> piece(4096 * 8);
    source->read(4096, piece.data());
    source->reset();
    source->unref();
  }
  run.Calls = file->Calls();
  file->unref();
  return run;
}

// A source keeps its promise: it delivers its length, and the frames before the first one it
// filled are the undisturbed run's. (A decoder that stops within its last two MPEG frames
// leaves silence that is not called damage, as an encoder's padding is not.)
void ExpectKeepsItsPromise(const TDecoded& got, const TDecoded& undisturbed) {
  EXPECT_EQ(got.FramesRead, got.Length);
  if (got.Length != undisturbed.Length) return;  // the failure changed what the open found
  const std::size_t frame_bytes = static_cast<std::size_t>(got.Channels) *
                                  static_cast<std::size_t>(AdrGetSampleSize(got.Format));
  ASSERT_EQ(got.Bytes.size(), undisturbed.Bytes.size());
  const auto differs = std::mismatch(got.Bytes.begin(), got.Bytes.end(), undisturbed.Bytes.begin());
  const auto same = static_cast<std::int64_t>(
      static_cast<std::size_t>(differs.first - got.Bytes.begin()) / frame_bytes);
  if (got.FirstFilledFrame >= 0) {
    EXPECT_GE(same, got.FirstFilledFrame);
    return;
  }
  if (same == got.Length) return;
  EXPECT_LE(got.Length - same, 2 * 1152) << "frames unlike the undisturbed run's";
  EXPECT_TRUE(std::all_of(got.Bytes.begin() + static_cast<std::ptrdiff_t>(same * frame_bytes),
                          got.Bytes.end(), [](std::uint8_t b) { return b == 0; }));
}

struct TInput {
  const char* Name;
  std::function<TBytes(const test_support::TempDir&)> Make;
};

void PrintTo(const TInput& c, std::ostream* os) {
  *os << c.Name;
}

TBytes Mp3(const test_support::TempDir& dir) {
  return FfmpegBytes(dir.Path(), 2, 44100, 22050, {"-c:a", "libmp3lame", "-q:a", "4", "-f", "mp3"});
}

const TInput kInputs[] = {
    {"Mp3", Mp3},
    // Damage makes the decoder go frame by frame and look at the bytes it passed over.
    {"Mp3Damaged",
     [](const test_support::TempDir& dir) {
       TBytes b = Mp3(dir);
       if (b.size() > 6000) std::fill_n(b.begin() + 3000, 1500, 0);
       return b;
     }},
    {"Module", [](const test_support::TempDir&) { return MakeModule(); }},
};

class BreakingFile : public testing::TestWithParam<TInput> {};

TEST_P(BreakingFile, EveryCallFailingFromTheNthOnGivesNullOrASourceThatKeepsItsPromise) {
  test_support::TempDir dir;
  const TBytes bytes = GetParam().Make(dir);
  ASSERT_FALSE(bytes.empty());
  const TRun undisturbed = RunWith(bytes, std::numeric_limits<std::int64_t>::max());
  ASSERT_TRUE(undisturbed.Opened);
  ASSERT_EQ(undisturbed.First.FramesRead, undisturbed.First.Length);
  ASSERT_TRUE(undisturbed.Again.Bytes == undisturbed.First.Bytes);
  // Some hundred failure points spread over the run, each call site met many times over, and
  // every call of the first reading after the open (going back to the start and decoding).
  const std::int64_t stride = std::max<std::int64_t>(1, undisturbed.Calls / 256);
  std::int64_t tried = 0, opened = 0;
  const std::int64_t dense_from = undisturbed.OpenCalls + 1, dense_to = dense_from + 64;
  for (std::int64_t n = 1; n <= undisturbed.Calls; n = n >= dense_from - 1 && n < dense_to ? n + 1
                                                       : n < dense_from
                                                           ? std::min(n + stride, dense_from - 1)
                                                           : n + stride) {
    SCOPED_TRACE("failing from call " + std::to_string(n));
    const TRun run = RunWith(bytes, n);
    ++tried;
    if (!run.Opened) continue;
    ++opened;
    ExpectKeepsItsPromise(run.First, undisturbed.First);
    // After reset(): the same length again, and the same frames when nothing was filled in all.
    EXPECT_EQ(run.Again.Length, run.First.Length);
    if (run.Again.FilledFrames == 0) ExpectKeepsItsPromise(run.Again, undisturbed.First);
    if (testing::Test::HasFailure()) break;
  }
  std::cout << "[ figures  ] " << GetParam().Name << ": " << tried << " of " << undisturbed.Calls
            << " failure points tried, " << opened << " opened\n";
}

INSTANTIATE_TEST_SUITE_P(Inputs, BreakingFile, testing::ValuesIn(kInputs),
                         [](const testing::TestParamInfo<TInput>& info) {
                           return std::string(info.param.Name);
                         });

// An MP3 file rewritten while it is read, by one of another rate and channel count: from
// whichever call the new bytes show, a run gives null or a source that delivers its length.
TEST(RewrittenFile, AnMp3ReplacedByAnotherGivesNullOrASourceThatKeepsItsLength) {
  test_support::TempDir dir;
  for (bool damaged : {false, true}) {
    SCOPED_TRACE(damaged ? "damaged" : "intact");
    TBytes bytes = Mp3(dir);
    if (damaged) std::fill_n(bytes.begin() + 3000, 1500, 0);
    ASSERT_FALSE(bytes.empty());
    const TRun undisturbed = RunWith(bytes, std::numeric_limits<std::int64_t>::max());
    ASSERT_TRUE(undisturbed.Opened);
    const std::int64_t stride = std::max<std::int64_t>(1, undisturbed.Calls / 128);
    for (int rate : {22050, 44100}) {  // another rate and channel count, or channels only
      const TBytes other = FfmpegBytes(dir.Path(), 1, rate, rate,
                                       {"-c:a", "libmp3lame", "-b:a", "64k", "-f", "mp3"});
      ASSERT_FALSE(other.empty());
      for (std::int64_t n = 1; n <= undisturbed.Calls; n += stride) {
        SCOPED_TRACE("rewritten at call " + std::to_string(n));
        const TRun run = RunWith(bytes, n, &other);
        if (!run.Opened) continue;
        EXPECT_EQ(run.First.FramesRead, run.First.Length);
        EXPECT_EQ(run.Again.FramesRead, run.Again.Length);
        if (testing::Test::HasFailure()) return;
      }
    }
  }
}

}  // namespace
}  // namespace audiere_test
