// What the library's objects do with arguments the tool never passes: null pointers, counts of
// zero, impossible loop points, and inner sources that report a format of no size, deliver less
// than their length, or cannot seek. Each call answers 0, null or leaves things as they were.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "audiere_abi.h"
#include "fixture_writers.h"
#include "test_support.h"

namespace audiere_test {
namespace {

// A source of the test's own: mono 16-bit silence of a declared length, of which it delivers
// only the first `delivers` frames; seekable unless told not to be.
class TScriptedSource final : public adr::SampleSource {
 public:
  TScriptedSource(std::int32_t length, std::int32_t delivers, std::int32_t format, bool seekable)
      : Length(length), Delivers(delivers), Format(format), Seekable(seekable) {}
  void ADR_CALL ref() override { ++References; }
  void ADR_CALL unref() override {
    if (--References == 0) delete this;
  }
  void ADR_CALL getFormat(std::int32_t* channel_count, std::int32_t* sample_rate,
                          std::int32_t* sample_format) override {
    *channel_count = 1;
    *sample_rate = 8000;
    *sample_format = Format;
  }
  std::int32_t ADR_CALL read(std::int32_t frame_count, void* buffer) override {
    const std::int32_t n = std::max(0, std::min(frame_count, Delivers - Position));
    std::fill_n(static_cast<std::int16_t*>(buffer), n, std::int16_t{0});
    Position += n;
    return n;
  }
  void ADR_CALL reset() override { Position = 0; }
  std::int32_t ADR_CALL isSeekable() override { return Seekable ? 1 : 0; }
  void ADR_CALL setPosition(std::int32_t position) override { Position = position; }
  std::int32_t ADR_CALL getPosition() override { return Position; }
  std::int32_t ADR_CALL getLength() override { return Length; }

 private:
  std::int32_t Length, Delivers, Format;
  bool Seekable;
  std::int32_t Position = 0;
  int References = 0;
};

TEST(InterfaceEdges, SourcesFromFilesNeedAFileAndDetection) {
  adr::File* file = AdrCreateMemoryFile("not audio", 9);
  ASSERT_NE(file, nullptr);
  file->ref();
  EXPECT_EQ(AdrOpenSampleSourceFromFile(file, 5), nullptr);  // only detection is offered
  EXPECT_EQ(AdrOpenSampleSourceFromFile(nullptr, adr::FF_AUTODETECT), nullptr);
  EXPECT_EQ(AdrOpenSampleSource("any.wav", 5), nullptr);
  file->unref();
}

TEST(InterfaceEdges, GeneratorsRefuseUnusableFrequenciesAndEmptyReads) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (double frequency : {nan, -1.0, 1e9}) {
    EXPECT_EQ(AdrCreateTone(frequency), nullptr) << frequency;
    EXPECT_EQ(AdrCreateSquareWave(frequency), nullptr) << frequency;
  }
  adr::SampleSource* tone = AdrCreateTone(440);
  ASSERT_NE(tone, nullptr);
  tone->ref();
  tone->getFormat(nullptr, nullptr, nullptr);  // nothing asked, nothing written
  std::int16_t out[4] = {};
  EXPECT_EQ(tone->read(0, out), 0);
  EXPECT_EQ(tone->read(4, nullptr), 0);
  tone->unref();
}

TEST(InterfaceEdges, SampleBuffersRefuseImpossibleShapes) {
  const std::int16_t samples[4] = {1, 2, 3, 4};
  EXPECT_EQ(AdrCreateSampleBuffer(samples, -1, 1, 8000, adr::SF_S16), nullptr);
  EXPECT_EQ(AdrCreateSampleBuffer(samples, 4, 0, 8000, adr::SF_S16), nullptr);
  EXPECT_EQ(AdrCreateSampleBuffer(samples, 4, 1, 0, adr::SF_S16), nullptr);
  EXPECT_EQ(AdrCreateSampleBuffer(samples, 4, 1, 8000, 99), nullptr);
  EXPECT_EQ(AdrCreateSampleBuffer(nullptr, 4, 1, 8000, adr::SF_S16), nullptr);
  adr::SampleBuffer* empty = AdrCreateSampleBuffer(nullptr, 0, 1, 8000, adr::SF_S16);
  ASSERT_NE(empty, nullptr);
  empty->ref();
  empty->getFormat(nullptr, nullptr, nullptr);
  adr::SampleSource* stream = empty->openStream();
  ASSERT_NE(stream, nullptr);
  stream->ref();
  stream->getFormat(nullptr, nullptr, nullptr);
  std::int16_t out[4] = {};
  EXPECT_EQ(stream->read(0, out), 0);
  EXPECT_EQ(stream->read(4, nullptr), 0);
  EXPECT_EQ(stream->read(4, out), 0);
  stream->unref();
  empty->unref();

  EXPECT_EQ(AdrCreateSampleBufferFromSource(nullptr), nullptr);
  // A source that declares frames and delivers none gives no buffer; one that delivers part of
  // its length gives a buffer of what it delivered.
  auto* silent = new TScriptedSource(100, 0, adr::SF_S16, true);
  silent->ref();
  EXPECT_EQ(AdrCreateSampleBufferFromSource(silent), nullptr);
  silent->unref();
  auto* short_one = new TScriptedSource(100, 30, adr::SF_S16, true);
  short_one->ref();
  adr::SampleBuffer* part = AdrCreateSampleBufferFromSource(short_one);
  ASSERT_NE(part, nullptr);
  part->ref();
  EXPECT_EQ(part->getLength(), 30);
  part->unref();
  short_one->unref();
}

TEST(InterfaceEdges, LoopPointsRefuseImpossiblePointsAndFollowTheirInner) {
  auto* inner = new TScriptedSource(100, 100, adr::SF_S16, true);
  adr::LoopPointSource* loop = AdrCreateLoopPointSource(inner);
  ASSERT_NE(loop, nullptr);
  loop->ref();
  loop->addLoopPoint(0, 0, 1);    // at the start
  loop->addLoopPoint(50, -1, 1);  // to before the start
  loop->addLoopPoint(50, 50, 1);  // to itself
  loop->addLoopPoint(50, 10, -1);
  EXPECT_EQ(loop->getLoopPointCount(), 0);
  loop->removeLoopPoint(-1);
  loop->removeLoopPoint(5);
  std::int16_t out[400] = {};
  EXPECT_EQ(loop->read(0, out), 0);
  EXPECT_EQ(loop->read(4, nullptr), 0);
  // A point that loops for ever (count 0): every read is cut at it and jumps back.
  loop->addLoopPoint(50, 40, 0);
  EXPECT_EQ(loop->read(400, out), 400);
  EXPECT_LT(loop->getPosition(), 50);
  loop->unref();

  // An inner source that cannot seek is read straight through; one that ends early ends the
  // read; one whose format has no size reads nothing.
  auto* piped = new TScriptedSource(100, 100, adr::SF_S16, false);
  adr::LoopPointSource* straight = AdrCreateLoopPointSource(piped);
  straight->ref();
  straight->addLoopPoint(50, 10, 1);
  EXPECT_EQ(straight->read(400, out), 100);
  straight->unref();
  auto* early = new TScriptedSource(100, 20, adr::SF_S16, true);
  adr::LoopPointSource* ended = AdrCreateLoopPointSource(early);
  ended->ref();
  ended->addLoopPoint(50, 10, 1);
  EXPECT_EQ(ended->read(400, out), 20);
  EXPECT_EQ(ended->read(400, out), 0);
  ended->unref();
  auto* sizeless = new TScriptedSource(100, 100, 99, true);
  adr::LoopPointSource* nothing = AdrCreateLoopPointSource(sizeless);
  nothing->ref();
  EXPECT_EQ(nothing->read(4, out), 0);
  nothing->unref();
}

// The damage report looks through a loop-point source to the decoded source inside it, takes
// null counts, and reports nothing of other sources; a loop-point source passes what it does not
// loop on to its inner source.
TEST(InterfaceEdges, LoopPointsShowTheirInnerSourceAndItsDamage) {
  const test_support::TempDir dir;
  const auto path = dir / "in.wav";
  ASSERT_TRUE(WriteWithSndfile(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 8000,
                               MakeSignal(2, 1000, 8000, 0.5)));
  adr::SampleSource* decoded = AdrOpenSampleSource(path.c_str(), adr::FF_AUTODETECT);
  ASSERT_NE(decoded, nullptr);
  decoded->ref();
  adr::LoopPointSource* loop = AdrCreateLoopPointSource(decoded);
  ASSERT_NE(loop, nullptr);
  loop->ref();
  loop->ref();  // a second holder: the first release leaves it
  loop->unref();
  std::int32_t filled = -5, first = -5;
  EXPECT_EQ(AdrGetSourceDamage(loop, &filled, &first), 1);
  EXPECT_EQ(filled, 0);
  EXPECT_EQ(first, -1);
  EXPECT_EQ(AdrGetSourceDamage(loop, nullptr, nullptr), 1);
  EXPECT_EQ(AdrGetSourceDamage(decoded, nullptr, nullptr), 1);
  std::int32_t channels = 0, rate = 0, format = -1;
  loop->getFormat(&channels, &rate, &format);
  EXPECT_EQ(channels, 2);
  EXPECT_EQ(rate, 8000);
  EXPECT_EQ(format, adr::SF_S16);
  EXPECT_EQ(loop->isSeekable(), 1);
  EXPECT_EQ(loop->getLength(), 1000);
  loop->setPosition(600);
  EXPECT_EQ(decoded->getPosition(), 600);
  EXPECT_EQ(loop->getPosition(), 600);
  // A point behind the position is not looped on, nor one the read does not reach.
  loop->addLoopPoint(900, 850, 1);
  loop->addLoopPoint(500, 100, 1);
  EXPECT_EQ(loop->getLoopPointCount(), 2);
  std::vector<std::int16_t> frames(2 * 100);
  EXPECT_EQ(loop->read(100, frames.data()), 100);
  EXPECT_EQ(loop->getPosition(), 700);
  loop->unref();
  decoded->unref();

  adr::SampleSource* tone = AdrCreateTone(440);
  ASSERT_NE(tone, nullptr);
  tone->ref();
  EXPECT_EQ(AdrGetSourceDamage(tone, &filled, &first), 0);
  EXPECT_EQ(AdrGetSourceDamage(nullptr, &filled, &first), 0);
  EXPECT_EQ(filled, 0) << "nothing written";
  EXPECT_EQ(tone->isSeekable(), 0);
  tone->setPosition(100);
  EXPECT_EQ(tone->getPosition(), 0) << "a generator has no position";
  tone->unref();
  // A buffer of a source whose format has no size.
  auto* sizeless = new TScriptedSource(100, 100, 99, true);
  sizeless->ref();
  EXPECT_EQ(AdrCreateSampleBufferFromSource(sizeless), nullptr);
  sizeless->unref();
}

TEST(InterfaceEdges, NoNameOpensNothing) {
  EXPECT_EQ(AdrOpenFile(nullptr, 0), nullptr);
  EXPECT_EQ(AdrOpenFile(nullptr, 1), nullptr);
  EXPECT_EQ(AdrOpenSampleSource(nullptr, adr::FF_AUTODETECT), nullptr);
}

// A memory file overwrites what it holds in place, and writes nothing past the largest position
// tell() can report.
TEST(InterfaceEdges, MemoryFilesOverwriteAndStopAtTheLargestPosition) {
  adr::File* file = AdrCreateMemoryFile("abcdef", 6);
  ASSERT_NE(file, nullptr);
  file->ref();
  EXPECT_EQ(file->seek(1, adr::File::BEGIN), 1);
  EXPECT_EQ(file->write("XY", 2), 2);
  char got[8] = {};
  EXPECT_EQ(file->seek(0, adr::File::BEGIN), 1);
  EXPECT_EQ(file->read(got, 8), 6);
  EXPECT_STREQ(got, "aXYdef");
  EXPECT_EQ(file->seek(0, adr::File::BEGIN), 1);
  EXPECT_EQ(file->read(got, 0), 0);
  EXPECT_EQ(file->tell(), 0);
  const std::int32_t last = std::numeric_limits<std::int32_t>::max();
  EXPECT_EQ(file->seek(last, adr::File::BEGIN), 1);
  EXPECT_EQ(file->write("z", 1), 0);
  EXPECT_EQ(file->tell(), last);
  file->unref();
}

}  // namespace
}  // namespace audiere_test
