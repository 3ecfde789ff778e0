// A file handed in through AdrOpenSampleSourceFromFile whose reads, seeks or tells fail, at one
// call or at every call from one on, for each call an undisturbed decode makes; and a file whose
// bytes change under the source. Whatever fails, the source is refused or reads its length, and
// every frame it counts as decoded is the frame an undisturbed decode gives.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <functional>
#include <string>

#include "audiere_abi.h"
#include "decoding_support.h"
#include "fixture_writers.h"
#include "flac_stream_writer.h"
#include "ogg_flac_writer.h"
#include "test_support.h"

namespace audiere_test {
namespace {

using test_support::ReadFileBytes;
using test_support::TempDir;

enum TCall { kRead, kSeek, kTell, kCallKinds };
const char* const kCallNames[kCallKinds] = {"read", "seek", "tell"};

// Bytes in memory behind the File interface. Calls of one kind fail from the Nth on, one or
// more (a read gives 0 bytes, a seek 0, a tell -1); from the Nth seek on the file may also hold
// other bytes.
class TScriptedFile final : public adr::File {
 public:
  explicit TScriptedFile(std::vector<std::uint8_t> bytes) : Bytes(std::move(bytes)) {}

  // Calls nth to nth + count - 1 of the kind fail.
  void FailAt(TCall kind, int nth, int count) {
    FailKind = kind;
    FailNth = nth;
    FailCount = count;
  }
  // A read that fails leaves this error number of the system, as a read of a file on disk does.
  void FailWithErrno(int error) { FailErrno = error; }
  // A seek to the end fails: the file cannot say its size.
  void CannotSayItsSize() { SizeUnknown = true; }
  void ChangeAtSeek(int nth, std::vector<std::uint8_t> bytes) {
    ChangeNth = nth;
    Changed = std::move(bytes);
  }
  int Calls(TCall kind) const { return Counts[kind]; }

  void ADR_CALL ref() override { ++References; }
  void ADR_CALL unref() override {
    if (--References == 0) delete this;
  }
  std::int32_t ADR_CALL read(void* buffer, std::int32_t size) override {
    if (Fails(kRead)) {
      if (FailErrno != 0) errno = FailErrno;
      return 0;
    }
    if (size <= 0 || Position >= static_cast<std::int64_t>(Bytes.size())) return 0;
    const auto n = static_cast<std::int32_t>(
        std::min<std::int64_t>(size, static_cast<std::int64_t>(Bytes.size()) - Position));
    std::copy_n(Bytes.begin() + Position, n, static_cast<std::uint8_t*>(buffer));
    Position += n;
    return n;
  }
  std::int32_t ADR_CALL write(const void*, std::int32_t) override { return 0; }
  std::int32_t ADR_CALL seek(std::int32_t position, std::int32_t mode) override {
    if (Fails(kSeek) || (SizeUnknown && mode == END)) return 0;
    if (Counts[kSeek] == ChangeNth) Bytes = Changed;
    const std::int64_t base = mode == BEGIN     ? 0
                              : mode == CURRENT ? Position
                                                : static_cast<std::int64_t>(Bytes.size());
    if (base + position < 0) return 0;
    Position = base + position;
    return 1;
  }
  std::int32_t ADR_CALL tell() override {
    return Fails(kTell) ? -1 : static_cast<std::int32_t>(Position);
  }

 private:
  bool Fails(TCall kind) {
    const int n = ++Counts[kind];
    return kind == FailKind && n >= FailNth && n - FailNth < FailCount;
  }

  std::vector<std::uint8_t> Bytes;
  std::int64_t Position = 0;
  std::array<int, kCallKinds> Counts{};
  TCall FailKind = kCallKinds;
  int FailNth = 0;
  int FailCount = 0;
  int FailErrno = 0;
  bool SizeUnknown = false;
  int ChangeNth = 0;
  std::vector<std::uint8_t> Changed;
  int References = 0;
};

// One decode through the file: everything from the start, then 1000 frames from the middle.
struct TRun {
  bool Opened = false;
  TDecoded All;
  std::int32_t MiddleAt = 0, MiddleMoved = 0, MiddleGot = 0, MiddleFilled = 0;
  std::vector<std::uint8_t> Middle;
  std::array<int, kCallKinds> Calls{};
};

TRun Decode(TScriptedFile* file) {
  TRun run;
  file->ref();
  adr::SampleSource* source = AdrOpenSampleSourceFromFile(file, adr::FF_AUTODETECT);
  if (source) {
    run.Opened = true;
    source->ref();
    run.All = ReadAll(source);
    const std::int32_t frame_bytes = run.All.Channels * AdrGetSampleSize(run.All.Format);
    source->setPosition(run.All.Length / 2);
    run.MiddleAt = source->getPosition();
    run.Middle.resize(static_cast<std::size_t>(frame_bytes) * 1000);
    run.MiddleGot = source->read(1000, run.Middle.data());
    run.MiddleMoved = source->getPosition() - run.MiddleAt;
    run.Middle.resize(static_cast<std::size_t>(run.MiddleMoved) * frame_bytes);
    std::int32_t first = 0;
    AdrGetSourceDamage(source, &run.MiddleFilled, &first);
    source->unref();
  }
  for (int kind = 0; kind < kCallKinds; ++kind) run.Calls[kind] = file->Calls(TCall(kind));
  file->unref();
  return run;
}

bool SameBytesAt(const std::vector<std::uint8_t>& part, const std::vector<std::uint8_t>& whole,
                 std::size_t at) {
  return at + part.size() <= whole.size() &&
         std::equal(part.begin(), part.end(), whole.begin() + at);
}

// What a disturbed run may give: refused, or its length read whole, with every frame counted as
// decoded the undisturbed one.
void ExpectSound(const TRun& run, const TRun& intact) {
  if (!run.Opened) return;
  const TDecoded& d = run.All;
  EXPECT_EQ(d.Channels, intact.All.Channels);
  EXPECT_EQ(d.Rate, intact.All.Rate);
  EXPECT_EQ(d.Format, intact.All.Format);
  EXPECT_LE(d.Length, intact.All.Length);
  EXPECT_EQ(d.FramesRead, d.Length);
  // Every frame read() left out is reported filled (the count at open may have found more).
  EXPECT_GE(d.FilledFrames, d.FramesRead - d.FramesDecoded);
  const std::int32_t frame_bytes = d.Channels * AdrGetSampleSize(d.Format);
  const std::int32_t good = d.FilledFrames == 0 ? d.Length : d.FirstFilledFrame;
  std::vector<std::uint8_t> before(d.Bytes.begin(), d.Bytes.begin() + good * frame_bytes);
  EXPECT_TRUE(SameBytesAt(before, intact.All.Bytes, 0)) << "frames before the first filled one";
  EXPECT_EQ(run.MiddleMoved, std::min(1000, d.Length - run.MiddleAt));
  EXPECT_LE(run.MiddleGot, run.MiddleMoved);
  if (run.MiddleGot == run.MiddleMoved) {
    EXPECT_TRUE(SameBytesAt(run.Middle, intact.All.Bytes,
                            static_cast<std::size_t>(run.MiddleAt) * frame_bytes))
        << "frames read again from the middle";
  }
}

struct TFixture {
  const char* Name;
  std::function<std::vector<std::uint8_t>(const TempDir&)> Make;
};

std::function<std::vector<std::uint8_t>(const TempDir&)> Sndfile(int format, int channels,
                                                                 int rate) {
  return [=](const TempDir& dir) {
    auto path = dir / "fixture";
    if (!WriteWithSndfile(path, format, channels, rate, MakeSignal(channels, 9000, rate, 0.5))) {
      return std::vector<std::uint8_t>{};
    }
    return ReadFileBytes(path);
  };
}

const TFixture kFixtures[] = {
    {"flac", Sndfile(SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 44100)},
    {"flac-without-total",
     [](const TempDir& dir) {
       std::vector<std::uint8_t> bytes = Sndfile(SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 44100)(dir);
       // STREAMINFO's total: the low 36 bits of bytes 13 to 17 of the block, after "fLaC" and
       // the block's header.
       bytes[8 + 13] &= 0xF0;
       std::fill_n(bytes.begin() + 8 + 14, 4, 0);
       return bytes;
     }},
    {"ogg-flac",
     [](const TempDir& dir) {
       std::vector<std::int32_t> s = MakeSignal(2, 9000, 44100, 0.5);
       for (auto& v : s) v >>= 16;
       return WriteOggFlac(dir / "fixture", 2, 44100, 16, s) ? ReadFileBytes(dir / "fixture")
                                                             : std::vector<std::uint8_t>{};
     }},
    {"flac-after-an-id3-tag",
     [](const TempDir& dir) {
       const std::vector<std::uint8_t> flac =
           Sndfile(SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 44100)(dir);
       std::vector<std::uint8_t> bytes(26 + flac.size(), 0);  // a tag of 16 bytes, then FLAC
       const std::uint8_t tag[10] = {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 16};
       std::copy_n(tag, 10, bytes.begin());
       std::copy(flac.begin(), flac.end(), bytes.begin() + 26);
       return bytes;
     }},
    {"wav", Sndfile(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100)},
    {"wav-gsm", Sndfile(SF_FORMAT_WAV | SF_FORMAT_GSM610, 1, 8000)},
    {"caf-alac", Sndfile(SF_FORMAT_CAF | SF_FORMAT_ALAC_16, 2, 44100)},
};

TEST(FailingFile, EveryFailedCallGivesARefusalOrSoundFrames) {
  for (const TFixture& fixture : kFixtures) {
    SCOPED_TRACE(fixture.Name);
    TempDir dir;
    const std::vector<std::uint8_t> bytes = fixture.Make(dir);
    ASSERT_FALSE(bytes.empty());
    const TRun intact = Decode(new TScriptedFile(bytes));
    ASSERT_TRUE(intact.Opened);
    ASSERT_GT(intact.All.Length, 0);
    ASSERT_EQ(intact.All.FilledFrames, 0);
    for (int kind = 0; kind < kCallKinds; ++kind) {
      for (bool onwards : {false, true}) {
        for (int nth = 1; nth <= intact.Calls[kind]; ++nth) {
          SCOPED_TRACE(std::string(kCallNames[kind]) + " " + std::to_string(nth) +
                       (onwards ? " and after" : " alone"));
          auto* file = new TScriptedFile(bytes);
          file->FailAt(TCall(kind), nth, onwards ? INT_MAX : 1);
          ExpectSound(Decode(file), intact);
          if (HasFailure()) return;
        }
      }
    }
  }
}

// A caller's file whose read fails before its end (as its size says) is a read that failed, as
// a file's on disk is: the open says so, with the error number the read left, not that there
// was no audio. A read at the end is no failure, and a file that cannot say its size cannot
// tell a failed read from its end.
TEST(FailingFile, AReadThatFailsBeforeTheEndIsSaidAsOne) {
  TempDir dir;
  const std::vector<std::uint8_t> wav = Sndfile(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100)(dir);
  ASSERT_FALSE(wav.empty());
  const std::string text = "plain text, no audio in it";
  const struct {
    const char* Name;
    std::vector<std::uint8_t> Bytes;
    int FailFrom;  // the first read that fails and every one after it; 0: none fails
    int Errno;
    bool SizeUnknown;
    std::int32_t Kind;
    std::int32_t SystemError;
  } cases[] = {
      {"every read fails, leaving EIO", wav, 1, EIO, false, adr::OPEN_READ_FAILED, EIO},
      {"every read fails, leaving no error number", wav, 1, 0, false, adr::OPEN_READ_FAILED, 0},
      {"the reads fail from the second on", wav, 2, EIO, false, adr::OPEN_READ_FAILED, EIO},
      {"a file of no audio read to its end",
       {text.begin(), text.end()},
       0,
       0,
       false,
       adr::OPEN_NO_AUDIO,
       0},
      {"a file that cannot say its size", wav, 1, EIO, true, adr::OPEN_NO_AUDIO, 0},
      {"an undisturbed file", wav, 0, 0, false, adr::OPEN_NO_FAILURE, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto* file = new TScriptedFile(c.Bytes);
    file->ref();
    if (c.FailFrom > 0) file->FailAt(kRead, c.FailFrom, INT_MAX);
    file->FailWithErrno(c.Errno);
    if (c.SizeUnknown) file->CannotSayItsSize();
    errno = 0;
    adr::SampleSource* source = AdrOpenSampleSourceFromFile(file, adr::FF_AUTODETECT);
    std::int32_t error = -1;
    EXPECT_EQ(AdrGetOpenFailure(&error), c.Kind);
    EXPECT_EQ(error, c.SystemError);
    EXPECT_EQ(source != nullptr, c.Kind == adr::OPEN_NO_FAILURE);
    if (source != nullptr) {
      source->ref();
      source->unref();
    }
    file->unref();
  }
}

// A file whose bytes become another stream's when the source goes back to its start (the first
// seek after the open, or the one after a seek that failed): the source does not decode the new
// stream in the old format. What follows the move is filled, and counted as not decoded.
struct TChangeCase {
  const char* Name;
  std::function<std::vector<std::uint8_t>(const TempDir&)> Before, After;
  bool FailFirstSeeks;  // the seeks that go back fail, so that the file is opened afresh
};

std::function<std::vector<std::uint8_t>(const TempDir&)> Flac(int channels, int rate, int bits) {
  return [=](const TempDir& dir) {
    std::vector<std::int32_t> s = MakeSignal(channels, 9000, rate, 0.5);
    for (auto& v : s) v >>= 32 - bits;
    TFlacStreamInfo info;
    info.Rate = rate;
    info.Channels = channels;
    info.Bits = bits;
    info.Total = 9000;
    (void)dir;
    return FlacStream(info, FlacFrames(info, s, 1024));
  };
}

const TChangeCase kChangeCases[] = {
    {"FlacToAnotherRate", Flac(2, 44100, 16), Flac(2, 48000, 16), false},
    {"FlacToAnotherChannelCount", Flac(2, 44100, 16), Flac(1, 44100, 16), false},
    {"FlacToAnotherWidth", Flac(2, 44100, 16), Flac(2, 44100, 24), false},
    {"FlacToNoStream", Flac(2, 44100, 16),
     [](const TempDir& dir) { return Sndfile(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100)(dir); },
     false},
    {"GsmToG721", Sndfile(SF_FORMAT_WAV | SF_FORMAT_GSM610, 1, 8000),
     Sndfile(SF_FORMAT_WAV | SF_FORMAT_G721_32, 1, 8000), false},
    {"WavToAnotherChannelCount", Sndfile(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 8000),
     Sndfile(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 8000), true},
};

TEST(ChangingFile, TheNewStreamIsNotDecodedInTheOldFormat) {
  for (const TChangeCase& c : kChangeCases) {
    SCOPED_TRACE(c.Name);
    TempDir dir;
    const std::vector<std::uint8_t> before = c.Before(dir);
    const std::vector<std::uint8_t> after = c.After(dir);
    ASSERT_FALSE(before.empty());
    ASSERT_FALSE(after.empty());
    // The seeks the open makes, counted on an undisturbed open.
    auto* counting = new TScriptedFile(before);
    counting->ref();
    adr::SampleSource* opened = AdrOpenSampleSourceFromFile(counting, adr::FF_AUTODETECT);
    ASSERT_NE(opened, nullptr);
    opened->ref();
    const int seeks = counting->Calls(kSeek);
    opened->unref();
    counting->unref();

    auto* file = new TScriptedFile(before);
    file->ref();
    // With the seeks failing: libsndfile's seek to the frame, then to the start, then the open's.
    if (c.FailFirstSeeks) file->FailAt(kSeek, seeks + 1, 2);
    file->ChangeAtSeek(seeks + (c.FailFirstSeeks ? 3 : 1), after);
    adr::SampleSource* source = AdrOpenSampleSourceFromFile(file, adr::FF_AUTODETECT);
    ASSERT_NE(source, nullptr);
    source->ref();
    std::int32_t channels = 0, rate = 0, format = 0;
    source->getFormat(&channels, &rate, &format);
    const std::int32_t length = source->getLength();
    source->setPosition(100);  // back to the start, then forward
    EXPECT_EQ(source->getPosition(), 100);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(length) * channels *
                                  AdrGetSampleSize(format));
    EXPECT_EQ(source->read(length, out.data()), 0);
    EXPECT_EQ(source->getPosition(), length);
    std::int32_t filled = 0, first = 0;
    AdrGetSourceDamage(source, &filled, &first);
    EXPECT_EQ(filled, length - 100);
    EXPECT_EQ(first, 100);
    source->setPosition(50);  // fails again, however often
    EXPECT_EQ(source->read(length, out.data()), 0);
    AdrGetSourceDamage(source, &filled, &first);
    EXPECT_EQ(filled, length - 50);
    source->unref();
    file->unref();
  }
}

}  // namespace
}  // namespace audiere_test
