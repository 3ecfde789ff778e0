// The entry points beside decoding: texts, sample sizes, generators, loop points, buffers,
// files, playback stand-ins, and the reference counting every object shares.
#include <gtest/gtest.h>
#include <libopenmpt/libopenmpt.h>
#include <sndfile.h>

#include <cstdio>
#include <cstring>
#include <limits>
#include <set>
#include <sstream>
#include <string>

#include "audiere_abi.h"
#include "decoding_support.h"
#include "fixture_writers.h"
#include "test_support.h"

namespace audiere_test {
namespace {

using test_support::TempDir;

// getline yields no piece after a trailing separator: "a,b," gives a and b, while "a,,b" has an
// empty middle piece and empty text gives none. A final semicolon therefore has to be checked
// apart.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> pieces;
  std::stringstream in(text);
  for (std::string piece; std::getline(in, piece, separator);) pieces.push_back(piece);
  return pieces;
}

TEST(EntryPoints, SupportedFormatsTextIsWellFormed) {
  std::string text = AdrGetSupportedFileFormats();
  ASSERT_FALSE(text.empty());
  EXPECT_NE(text.back(), ';');
  std::set<std::string> extensions;
  for (const std::string& entry : Split(text, ';')) {
    auto colon = entry.find(':');
    // This must stop the test: with npos, colon + 1 wraps to 0 and the whole entry would be taken
    // for the list.
    ASSERT_NE(colon, std::string::npos) << entry;
    EXPECT_GT(colon, 0u) << entry;
    auto list = Split(entry.substr(colon + 1), ',');
    EXPECT_FALSE(list.empty()) << entry;
    for (const std::string& ext : list) {
      EXPECT_FALSE(ext.empty()) << entry;
      EXPECT_EQ(ext.find_first_of(":;. "), std::string::npos) << ext;
      // The set outlives the loop over entries, so an extension repeated under another format is
      // caught as well.
      EXPECT_TRUE(extensions.insert(ext).second) << "listed twice: " << ext;
    }
  }
  // rfind with position 0 tests for a prefix, so the first three entries are fixed in text and
  // order.
  EXPECT_EQ(text.rfind("WAV:wav,wave;AIFF:aiff,aif,aifc;FLAC:flac;", 0), 0u);
  // Every module extension listed is one libopenmpt opens.
  auto modules = text.substr(text.find("Tracker modules:") + 16);
  std::set<std::string> openmpt;
  // The string belongs to libopenmpt and goes back through its own call, after the pieces have
  // been copied into the set.
  const char* known = openmpt_get_supported_extensions();
  for (const std::string& ext : Split(known, ';')) openmpt.insert(ext);
  openmpt_free_string(known);
  // modules runs to the end of the text, so the tracker entry must be the last one. An entry after
  // it would leave a piece with a semicolon in it, which matches no extension.
  for (const std::string& ext : Split(modules, ',')) EXPECT_TRUE(openmpt.count(ext)) << ext;
}

// A value that is no format gives 0. ReadAll multiplies this size by the channel count to get its
// frame size, so a wrong size here would upset the decoding tests too.
TEST(EntryPoints, SampleSizes) {
  EXPECT_EQ(AdrGetSampleSize(adr::SF_U8), 1);
  EXPECT_EQ(AdrGetSampleSize(adr::SF_S16), 2);
  EXPECT_EQ(AdrGetSampleSize(adr::SF_S24), 3);
  EXPECT_EQ(AdrGetSampleSize(adr::SF_S32), 4);
  EXPECT_EQ(AdrGetSampleSize(adr::SF_F32), 4);
  EXPECT_EQ(AdrGetSampleSize(adr::SF_F64), 8);
  EXPECT_EQ(AdrGetSampleSize(-1), 0);
  EXPECT_EQ(AdrGetSampleSize(6), 0);
}

TEST(EntryPoints, NoPlaybackAndVersionText) {
  EXPECT_NE(std::string(AdrGetVersion()).find("1.0.0"), std::string::npos);
  EXPECT_STREQ(AdrGetSupportedAudioDevices(), "");
  EXPECT_STREQ(AdrEnumerateCDDevices(), "");
  EXPECT_EQ(AdrOpenDevice("", ""), nullptr);
  EXPECT_EQ(AdrOpenDevice(nullptr, nullptr), nullptr);
  // A real source is passed, so the null results below cannot come from the lack of one.
  adr::SampleSource* tone = AdrCreateTone(440);
  tone->ref();
  EXPECT_EQ(AdrOpenSound(nullptr, tone, 1), nullptr);
  EXPECT_EQ(AdrOpenSoundEffect(nullptr, tone, 0), nullptr);
  tone->unref();
  EXPECT_EQ(AdrOpenCDDevice(""), nullptr);
  EXPECT_EQ(AdrOpenMIDIDevice(""), nullptr);
  EXPECT_EQ(AdrOpenSampleSource("x.wav", 7), nullptr);  // only detection is offered
}

TEST(Generators, EndlessSixteenBitMono) {
  struct TCase {
    const char* Name;
    adr::SampleSource* Source;
  };
  for (TCase c : {TCase{"tone", AdrCreateTone(441)}, TCase{"square", AdrCreateSquareWave(441)},
                  TCase{"white", AdrCreateWhiteNoise()}, TCase{"pink", AdrCreatePinkNoise()}}) {
    SCOPED_TRACE(c.Name);
    ASSERT_NE(c.Source, nullptr);
    c.Source->ref();
    std::int32_t channels = 0, rate = 0, format = -1;
    c.Source->getFormat(&channels, &rate, &format);
    EXPECT_EQ(channels, 1);
    EXPECT_EQ(rate, 44100);
    EXPECT_EQ(format, adr::SF_S16);
    EXPECT_EQ(c.Source->getLength(), 0);
    std::vector<std::int16_t> a(44100), b(44100);
    EXPECT_EQ(c.Source->read(44100, a.data()), 44100);
    EXPECT_EQ(c.Source->read(44100, a.data()), 44100);  // endless
    // b and first are read after resets from different depths, two seconds in and one second in.
    // Their equality shows that reset restarts the noise sources as well as the tones.
    c.Source->reset();
    EXPECT_EQ(c.Source->read(44100, b.data()), 44100);
    c.Source->reset();
    std::vector<std::int16_t> first(44100);
    c.Source->read(44100, first.data());
    EXPECT_TRUE(first == b);  // reset starts the same signal again
    double energy = 0;
    for (auto v : b) energy += static_cast<double>(v) * v;
    // A mean square above 1e6 is an RMS above 1000 out of 32767, so silence or near silence fails.
    EXPECT_GT(energy / b.size(), 1e6);
    c.Source->unref();
  }
  EXPECT_EQ(AdrCreateTone(-1), nullptr);
  EXPECT_EQ(AdrCreateTone(1e9), nullptr);
}

// Each sample holds its own index, so a value tells which frame it came from; beyond 32768 frames
// the cast would wrap. The vector dies on return, so the tests that read the buffer rely on it
// having copied the samples.
adr::SampleBuffer* CountingBuffer(std::int32_t frames) {
  std::vector<std::int16_t> s(static_cast<std::size_t>(frames));
  for (std::int32_t i = 0; i < frames; ++i) s[i] = static_cast<std::int16_t>(i);
  return AdrCreateSampleBuffer(s.data(), frames, 1, 8000, adr::SF_S16);
}

TEST(SampleBuffers, CopyAndStream) {
  adr::SampleBuffer* buffer = CountingBuffer(1000);
  ASSERT_NE(buffer, nullptr);
  buffer->ref();
  EXPECT_EQ(buffer->getLength(), 1000);
  adr::SampleSource* stream = buffer->openStream();
  stream->ref();
  buffer->unref();  // the stream keeps the samples alive
  TDecoded d = ReadAll(stream);
  EXPECT_EQ(d.Length, 1000);
  auto s = AsS16(d);
  ASSERT_EQ(s.size(), 1000u);
  EXPECT_EQ(s[999], 999);
  // ReadAll left the stream at its end, yet the copy must hold all 1000 frames: it is taken from
  // the start, not from the current position.
  adr::SampleBuffer* copy = AdrCreateSampleBufferFromSource(stream);
  ASSERT_NE(copy, nullptr);
  copy->ref();
  EXPECT_EQ(copy->getLength(), 1000);
  EXPECT_EQ(std::memcmp(copy->getSamples(), s.data(), 2000), 0);
  copy->unref();
  stream->unref();

  EXPECT_EQ(AdrCreateSampleBuffer(nullptr, 10, 1, 8000, adr::SF_S16), nullptr);
  EXPECT_EQ(AdrCreateSampleBuffer(s.data(), 10, 0, 8000, adr::SF_S16), nullptr);
  EXPECT_EQ(AdrCreateSampleBuffer(s.data(), 10, 1, 8000, 99), nullptr);
  // About 2^31 * 2^31 * 8 = 2^65 bytes, past even 64-bit arithmetic, so a plain multiplication
  // would wrap to a wrong size.
  EXPECT_EQ(AdrCreateSampleBuffer(s.data(), 0x7fffffff, 0x7fffffff, 8000, adr::SF_F64), nullptr);
  adr::SampleSource* tone = AdrCreateTone(100);
  tone->ref();
  EXPECT_EQ(AdrCreateSampleBufferFromSource(tone), nullptr);  // endless
  tone->unref();
}

TEST(LoopPoints, JumpBackTheGivenNumberOfTimes) {
  adr::SampleBuffer* buffer = CountingBuffer(100);
  buffer->ref();
  adr::SampleSource* inner = buffer->openStream();
  inner->ref();
  adr::LoopPointSource* loop = AdrCreateLoopPointSource(inner);
  ASSERT_NE(loop, nullptr);
  loop->ref();
  inner->unref();  // the loop source holds its own reference
  buffer->unref();
  loop->addLoopPoint(50, 10, 2);
  EXPECT_EQ(loop->getLoopPointCount(), 1);
  std::vector<std::int16_t> out(300);
  std::int32_t got = loop->read(300, out.data());
  // Frames 0 to 49 play first, then 10 to 49 twice, then 50 to 99: 180 in all, from a single read
  // that crosses both jumps. The jumps land at out[50] and out[90], and out[179] is the last
  // frame, 99.
  EXPECT_EQ(got, 50 + 40 + 40 + 50);
  EXPECT_EQ(out[49], 49);
  EXPECT_EQ(out[50], 10);
  EXPECT_EQ(out[90], 10);
  EXPECT_EQ(out[179], 99);
  loop->reset();
  // Had the two jumps stayed used up, this read would return the plain 100 frames instead of 180.
  EXPECT_EQ(loop->read(300, out.data()), got);  // reset restores the loop counts
  loop->removeLoopPoint(0);
  EXPECT_EQ(loop->getLoopPointCount(), 0);
  loop->unref();
  EXPECT_EQ(AdrCreateLoopPointSource(nullptr), nullptr);
}

// Decoding from an adr::File, from disk or memory, gives the same as decoding by name.
TEST(Files, SourcesFromDiskAndMemoryFiles) {
  TempDir dir;
  auto path = dir / "a.flac";
  ASSERT_TRUE(WriteWithSndfile(path, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 44100,
                               MakeSignal(2, 5000, 44100, 0.5)));
  adr::SampleSource* by_name = AdrOpenSampleSource(path.c_str(), 0);
  ASSERT_NE(by_name, nullptr);
  by_name->ref();
  TDecoded expected = ReadAll(by_name);
  by_name->unref();

  auto bytes = test_support::ReadFileBytes(path);
  adr::File* memory = AdrCreateMemoryFile(bytes.data(), static_cast<std::int32_t>(bytes.size()));
  adr::File* disk = AdrOpenFile(path.c_str(), 0);
  for (adr::File* file : {memory, disk}) {
    ASSERT_NE(file, nullptr);
    file->ref();
    adr::SampleSource* s = AdrOpenSampleSourceFromFile(file, 0);
    ASSERT_NE(s, nullptr);
    s->ref();
    file->unref();  // the source keeps the file
    TDecoded d = ReadAll(s);
    EXPECT_EQ(d.Length, expected.Length);
    EXPECT_TRUE(d.Bytes == expected.Bytes);
    s->unref();
  }
  EXPECT_EQ(AdrOpenFile((dir / "missing").c_str(), 0), nullptr);
  EXPECT_EQ(AdrOpenFile(dir.Path().c_str(), 0), nullptr);
  EXPECT_EQ(AdrCreateMemoryFile(nullptr, 5), nullptr);
  EXPECT_EQ(AdrCreateMemoryFile(nullptr, -1), nullptr);

  // Memory files read, write, seek and tell like files.
  adr::File* m = AdrCreateMemoryFile("abcdef", 6);
  m->ref();
  char got[8] = {};
  EXPECT_EQ(m->read(got, 4), 4);
  EXPECT_STREQ(got, "abcd");
  EXPECT_EQ(m->tell(), 4);
  EXPECT_NE(m->seek(-2, adr::File::END), 0);
  // The position is 4 of 6, so the write replaces "ef" and adds one byte. The file grows to 7,
  // which is why the read of 8 below returns 7.
  EXPECT_EQ(m->write("XYZ", 3), 3);
  EXPECT_NE(m->seek(0, adr::File::BEGIN), 0);
  std::memset(got, 0, sizeof got);
  EXPECT_EQ(m->read(got, 8), 7);
  EXPECT_STREQ(got, "abcdXYZ");
  EXPECT_EQ(m->seek(-1, adr::File::BEGIN), 0);
  adr::File* text = AdrCreateMemoryFile("not audio", 9);
  text->ref();
  EXPECT_EQ(AdrOpenSampleSourceFromFile(text, 0), nullptr);
  text->unref();
  m->unref();
}

// What the files offer beyond what the tool uses: a disk file opened for writing (created when
// missing), and the edges of reading, writing and seeking on both kinds.
TEST(Files, WriteableDiskAndMemoryFilesAtTheirEdges) {
  TempDir dir;
  const std::string path = (dir / "written.bin").string();
  adr::File* disk = AdrOpenFile(path.c_str(), 1);
  ASSERT_NE(disk, nullptr);
  disk->ref();
  EXPECT_EQ(disk->write("hello", 5), 5);
  // The refused writes here and below must not move the position, so tell still gives 5.
  EXPECT_EQ(disk->write(nullptr, 5), 0);
  EXPECT_EQ(disk->write("x", 0), 0);
  EXPECT_EQ(disk->tell(), 5);
  EXPECT_NE(disk->seek(1, adr::File::BEGIN), 0);
  EXPECT_NE(disk->seek(1, adr::File::CURRENT), 0);
  char got[8] = {};
  EXPECT_EQ(disk->read(got, 8), 3);
  EXPECT_STREQ(got, "llo");
  EXPECT_EQ(disk->read(got, 8), 0);  // at the end
  EXPECT_EQ(disk->read(nullptr, 8), 0);
  EXPECT_EQ(disk->read(got, -1), 0);
  EXPECT_EQ(disk->seek(0, 7), 0);                     // no such mode
  EXPECT_EQ(disk->seek(-10, adr::File::BEGIN), 0);    // before the start
  EXPECT_NE(disk->seek(-2, adr::File::END), 0);
  // 3 + 2147483647 does not fit in 32 bits, so the target must be worked out in a wider type
  // before it is refused.
  EXPECT_EQ(disk->seek(std::numeric_limits<std::int32_t>::max(), adr::File::CURRENT), 0);
  EXPECT_EQ(disk->tell(), 3);  // a refused seek leaves the position
  disk->unref();
  // Looked up after the last release, when the file has been closed. Just the five bytes of
  // "hello" were stored.
  EXPECT_EQ(test_support::ReadFileBytes(path).size(), 5u);

  // Read-only, a write fails.
  adr::File* reading = AdrOpenFile(path.c_str(), 0);
  ASSERT_NE(reading, nullptr);
  reading->ref();
  EXPECT_EQ(reading->write("abc", 3), 0);
  reading->unref();

  // A position past what tell() can report, reached by reading a large sparse file.
  const std::string large = (dir / "large.bin").string();
  {
    std::FILE* f = std::fopen(large.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // Seeking to 3 GiB and writing one byte makes a file of 3221225473 bytes, most of it a hole
    // where the file system supports that.
    ASSERT_EQ(std::fseek(f, std::int64_t{3} << 30, SEEK_SET), 0);
    std::fputc(0, f);
    std::fclose(f);
  }
  adr::File* big = AdrOpenFile(large.c_str(), 0);
  ASSERT_NE(big, nullptr);
  big->ref();
  // The seek lands on 2147483646, which still fits. Reading 8 bytes moves to 2147483654, past the
  // 32-bit maximum of 2147483647, so tell can give only -1.
  EXPECT_NE(big->seek(std::numeric_limits<std::int32_t>::max() - 1, adr::File::BEGIN), 0);
  EXPECT_EQ(big->read(got, 8), 8);
  EXPECT_EQ(big->tell(), -1);
  EXPECT_EQ(big->seek(0, adr::File::END), 0);  // beyond tell(): refused
  big->unref();

  // Null data is accepted with size 0, unlike the null with size 5 or -1 in the test above, and
  // makes an empty file that can grow.
  adr::File* memory = AdrCreateMemoryFile(nullptr, 0);
  ASSERT_NE(memory, nullptr);
  memory->ref();
  EXPECT_EQ(memory->read(got, 4), 0);
  EXPECT_EQ(memory->write(nullptr, 4), 0);
  EXPECT_EQ(memory->write("ab", -1), 0);
  EXPECT_EQ(memory->write("ab", 2), 2);
  EXPECT_EQ(memory->read(nullptr, 4), 0);
  EXPECT_EQ(memory->seek(0, 7), 0);
  EXPECT_NE(memory->seek(0, adr::File::CURRENT), 0);
  EXPECT_EQ(memory->seek(std::numeric_limits<std::int32_t>::max(), adr::File::CURRENT), 0);
  // The last position a write may reach, and one byte past it.
  EXPECT_NE(memory->seek(std::numeric_limits<std::int32_t>::max(), adr::File::BEGIN), 0);
  // The seek went far past the two bytes stored and was allowed. One byte written there would need
  // a length of 2^31, more than the 32-bit maximum, so nothing is written.
  EXPECT_EQ(memory->write("c", 1), 0);
  memory->unref();
}

// Under AddressSanitizer a use after the last release, or a leak, fails the test run.
TEST(RefCounting, FreedAtTheLastReleaseAndNotBefore) {
  TempDir dir;
  ASSERT_TRUE(WriteWithSndfile(dir / "a.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 8000,
                               MakeSignal(2, 800, 8000, 0.5)));
  adr::SampleSource* s = AdrOpenSampleSource((dir / "a.wav").c_str(), 0);
  ASSERT_NE(s, nullptr);
  s->ref();
  s->ref();
  s->unref();
  std::vector<std::int16_t> out(1600);
  EXPECT_EQ(s->read(800, out.data()), 800);  // still alive with one reference
  adr::LoopPointSource* loop = AdrCreateLoopPointSource(s);
  loop->ref();
  s->unref();  // the loop source's own reference keeps it
  // The loop source reads through s, which the read above left at its end. Without this reset
  // there would be no 800 frames to deliver.
  loop->reset();
  EXPECT_EQ(loop->read(800, out.data()), 800);
  loop->unref();  // frees both
}

}  // namespace
}  // namespace audiere_test
