// Whatever cannot be decoded gives null, never a crash, a hang or a huge allocation; a file
// cut short decodes what is left and says so in its length.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "audiere_abi.h"
#include "decoding_support.h"
#include "fixture_writers.h"
#include "test_support.h"

namespace audiere_test {
namespace {

using test_support::ReadFileBytes;
using test_support::TempDir;
using test_support::WriteFileBytes;

adr::SampleSource* OpenRaw(const std::filesystem::path& p) {
  return AdrOpenSampleSource(p.c_str(), adr::FF_AUTODETECT);
}

std::vector<std::uint8_t> SndfileBytes(const TempDir& dir, int sf_format, int channels, int rate) {
  auto path = dir / "fixture";
  if (!WriteWithSndfile(path, sf_format, channels, rate, MakeSignal(channels, rate, rate, 0.5))) {
    return {};
  }
  return ReadFileBytes(path);
}

std::vector<std::uint8_t> SpeexBytes(const TempDir& dir) {
  auto path = dir / "fixture";
  std::vector<std::int16_t> s(16000);
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<std::int16_t>((i % 40) * 500);
  if (!WriteOggSpeex(path, 1, 1, s)) return {};
  return ReadFileBytes(path);
}

struct TFixture {
  const char* Name;
  std::function<std::vector<std::uint8_t>(const TempDir&)> Make;
};

const TFixture kFixtures[] = {
    {"wav",
     [](const TempDir& d) { return SndfileBytes(d, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100); }},
    {"aiff",
     [](const TempDir& d) { return SndfileBytes(d, SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 2, 44100); }},
    {"flac",
     [](const TempDir& d) { return SndfileBytes(d, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 44100); }},
    {"ima",
     [](const TempDir& d) {
       return SndfileBytes(d, SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, 2, 44100);
     }},
    {"vorbis",
     [](const TempDir& d) { return SndfileBytes(d, SF_FORMAT_OGG | SF_FORMAT_VORBIS, 2, 44100); }},
    {"opus",
     [](const TempDir& d) { return SndfileBytes(d, SF_FORMAT_OGG | SF_FORMAT_OPUS, 2, 48000); }},
    {"mp3",
     [](const TempDir& d) {
       return SndfileBytes(d, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 2, 44100);
     }},
    {"speex", [](const TempDir& d) { return SpeexBytes(d); }},
    {"mod", [](const TempDir&) { return MakeModule(); }},
};

TEST(BadInput, NothingDecodableGivesNull) {
  TempDir dir;
  EXPECT_EQ(OpenRaw(dir / "missing.wav"), nullptr);
  EXPECT_EQ(AdrOpenSampleSource(nullptr, 0), nullptr);
  EXPECT_EQ(AdrOpenSampleSource("", 0), nullptr);
  EXPECT_EQ(OpenRaw(dir.Path()), nullptr);  // a directory
  WriteFileBytes(dir / "empty.wav", "", 0);
  EXPECT_EQ(OpenRaw(dir / "empty.wav"), nullptr);
  test_support::WriteFileText(dir / "text.mp3",
                              "This is a plain text file, not audio at all.\n"
                              "It goes on for a few lines so that probes have bytes to look at.\n");
  EXPECT_EQ(OpenRaw(dir / "text.mp3"), nullptr);
  EXPECT_EQ(OpenRaw("/dev/zero"), nullptr);  // endless device
}

TEST(BadInput, RandomBytesGiveNull) {
  TempDir dir;
  std::uint32_t state = 7;
  for (std::size_t size : {1u, 4u, 12u, 100u, 1080u, 5000u, 70000u}) {
    std::vector<std::uint8_t> bytes(size);
    for (auto& b : bytes) {
      state = state * 1103515245u + 12345u;
      b = static_cast<std::uint8_t>(state >> 23);
    }
    WriteFileBytes(dir / "noise", bytes.data(), bytes.size());
    adr::SampleSource* s = OpenRaw(dir / "noise");
    EXPECT_EQ(s, nullptr) << size << " bytes";
    if (s) {
      s->ref();
      s->unref();
    }
  }
}

// Each format cut inside its header gives null; cut inside its audio it either gives null or
// a source whose length is what it then delivers, shorter than the whole, with sound up to the
// end rather than padding.
TEST(BadInput, CutFilesGiveNullOrWhatIsLeft) {
  for (const TFixture& f : kFixtures) {
    SCOPED_TRACE(f.Name);
    TempDir dir;
    std::vector<std::uint8_t> whole = f.Make(dir);
    ASSERT_FALSE(whole.empty());
    adr::SampleSource* full = OpenRaw(dir / "fixture");
    if (std::string(f.Name) == "mod") {
      WriteFileBytes(dir / "fixture", whole.data(), whole.size());
      full = OpenRaw(dir / "fixture");
    }
    ASSERT_NE(full, nullptr);
    full->ref();
    std::int32_t full_length = full->getLength();
    full->unref();

    for (std::size_t cut : {std::size_t{4}, std::size_t{20}, std::size_t{40}}) {
      WriteFileBytes(dir / "cut", whole.data(), std::min(cut, whole.size()));
      EXPECT_EQ(OpenRaw(dir / "cut"), nullptr) << "cut at " << cut;
    }
    WriteFileBytes(dir / "cut", whole.data(), whole.size() * 6 / 10);
    adr::SampleSource* s = OpenRaw(dir / "cut");
    if (!s) continue;
    s->ref();
    TDecoded d = ReadAll(s);
    s->unref();
    EXPECT_EQ(d.FramesRead, d.Length);
    EXPECT_GT(d.Length, 0);
    if (std::string(f.Name) == "mod") continue;  // a cut module may lose samples, not time
    EXPECT_LT(d.Length, full_length);
    EXPECT_GT(d.Length, full_length / 4);
    // The last tenth is not silence padded in.
    std::int32_t frame_bytes = d.Channels * AdrGetSampleSize(d.Format);
    std::size_t tail = static_cast<std::size_t>(d.Length / 10) * frame_bytes;
    int nonzero = 0;
    for (std::size_t i = d.Bytes.size() - tail; i < d.Bytes.size(); ++i) nonzero += d.Bytes[i] != 0;
    EXPECT_GT(nonzero, static_cast<int>(tail / 4));
  }
}

// A FLAC stream whose header gives no total is counted at open.
TEST(BadInput, FlacWithoutTotalIsCounted) {
  TempDir dir;
  auto bytes = SndfileBytes(dir, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 44100);
  ASSERT_GT(bytes.size(), 42u);
  // STREAMINFO follows "fLaC" and a 4-byte block header; its total samples are the low 36 bits
  // of bytes 13..17 of the block.
  std::size_t at = 8 + 13;
  bytes[at] &= 0xF0;
  for (int i = 1; i <= 4; ++i) bytes[at + i] = 0;
  WriteFileBytes(dir / "nototal", bytes.data(), bytes.size());
  adr::SampleSource* s = OpenRaw(dir / "nototal");
  ASSERT_NE(s, nullptr);
  s->ref();
  TDecoded d = ReadAll(s);
  s->unref();
  EXPECT_EQ(d.Length, 44100);
  EXPECT_EQ(d.FramesRead, 44100);
}

// The file of these bytes is refused, or decodes whole (the second of audio the fixtures hold).
void ExpectRefusedOrWhole(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes,
                          bool decodes) {
  WriteFileBytes(path, bytes.data(), bytes.size());
  adr::SampleSource* s = OpenRaw(path);
  ASSERT_EQ(s != nullptr, decodes);
  if (!s) return;
  s->ref();
  EXPECT_EQ(ReadAll(s).FramesRead, 44100);
  s->unref();
}

// libsndfile's reader of lists takes an entry's size of 2 GiB or more as a jump back, and when
// the bytes it lands on lead to that entry again it never returns. Such WAV, RIFX and RF64 files
// are refused before libsndfile sees them; their neighbours, whose lists libsndfile reads to an
// end, decode.
TEST(BadInput, WavListsLibsndfileNeverFinishesAreRefused) {
  enum TContainer { kRiff, kRifx, kRf64 };
  struct TEntry {
    const char* Tag;
    std::uint32_t Size;
    std::string Body;
  };
  struct TCase {
    const char* Name;
    TContainer Container;
    bool AfterAudio;   // the list follows the samples instead of leading the chunks
    const char* Type;  // the list's type, or null for an 'INFO' chunk of its own
    std::vector<TEntry> Entries;
    bool Decodes;
  };
  const std::string xap("xap\0", 4);
  const TCase cases[] = {
      {"entry jumping back onto itself", kRiff, false, "INFO", {{"abcd", 0xFFFFFFF8, ""}}, false},
      {"odd size made even onto itself", kRiff, false, "INFO", {{"abcd", 0xFFFFFFF7, ""}}, false},
      {"jump back over a text entry",
       kRiff,
       false,
       "INFO",
       {{"ISFT", 4, xap}, {"abcd", 0xFFFFFFEC, ""}},
       false},
      {"nested list", kRiff, false, "INFO", {{"LIST", 0xFFFFFFF8, ""}}, false},
      {"adtl list back over a label",
       kRiff,
       false,
       "adtl",
       {{"labl", 8, std::string("\1\0\0\0ab\0\0", 8)}, {"file", 0xFFFFFFE8, ""}},
       false},
      {"INFO chunk at the top",
       kRiff,
       false,
       nullptr,
       {{"ISFT", 4, xap}, {"abcd", 0xFFFFFFEC, ""}},
       false},
      {"list after the audio", kRiff, true, "INFO", {{"abcd", 0xFFFFFFF8, ""}}, false},
      {"big-endian RIFX", kRifx, false, "INFO", {{"abcd", 0xFFFFFFF8, ""}}, false},
      {"RF64", kRf64, true, "INFO", {{"abcd", 0xFFFFFFF8, ""}}, false},
      {"ordinary list", kRiff, false, "INFO", {{"ISFT", 4, xap}}, true},
      {"ordinary list after the audio", kRiff, true, "INFO", {{"ISFT", 4, xap}}, true},
      {"ordinary RIFX list", kRifx, false, "INFO", {{"ISFT", 4, xap}}, true},
      {"ordinary RF64 list", kRf64, true, "INFO", {{"ISFT", 4, xap}}, true},
      // text entries are checked against 2048 bytes before any jump
      {"text entry of 4 GiB", kRiff, false, "INFO", {{"ISFT", 0xFFFFFFF8, ""}}, true},
      // 0xFFFFFFFF made even is 0: the next entry follows
      {"size that rounds to nothing",
       kRiff,
       false,
       "INFO",
       {{"abcd", 0xFFFFFFFF, ""}, {"ISFT", 4, xap}},
       true},
      // lands on the text's size, and reads the text as a size too big to jump
      {"jump back into an entry",
       kRiff,
       false,
       "INFO",
       {{"ISFT", 4, "wxyz"}, {"abcd", 0xFFFFFFF0, ""}},
       true},
      // further back than the list's start wraps the count past the list: the list ends
      {"jump back before the list", kRiff, false, "INFO", {{"abcd", 0xFFFFFFE0, ""}}, true},
      // a list of 8 bytes or fewer is passed over whole
      {"INFO chunk of 8 bytes", kRiff, false, nullptr, {{"abcd", 0xFFFFFFF8, ""}}, true},
  };
  TempDir dir;
  const auto riff = SndfileBytes(dir, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100);
  const auto rifx = SndfileBytes(dir, SF_FORMAT_WAV | SF_FORMAT_PCM_16 | SF_ENDIAN_BIG, 2, 44100);
  const auto rf64 = SndfileBytes(dir, SF_FORMAT_RF64 | SF_FORMAT_PCM_16, 2, 44100);
  ASSERT_GT(riff.size(), 44u);
  ASSERT_EQ(std::string(rifx.begin(), rifx.begin() + 4), "RIFX");
  ASSERT_EQ(std::string(rf64.begin(), rf64.begin() + 4), "RF64");
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const bool big = c.Container == kRifx;
    const auto put32 = [big](std::vector<std::uint8_t>& to, std::uint32_t v) {
      for (int i = 0; i < 4; ++i) to.push_back((v >> (big ? 24 - 8 * i : 8 * i)) & 0xFF);
    };
    std::vector<std::uint8_t> body;
    if (c.Type) body.insert(body.end(), c.Type, c.Type + 4);
    for (const TEntry& e : c.Entries) {
      body.insert(body.end(), e.Tag, e.Tag + 4);
      put32(body, e.Size);
      body.insert(body.end(), e.Body.begin(), e.Body.end());
    }
    std::vector<std::uint8_t> list;
    const char* chunk = c.Type ? "LIST" : "INFO";
    list.insert(list.end(), chunk, chunk + 4);
    put32(list, static_cast<std::uint32_t>(body.size()));
    list.insert(list.end(), body.begin(), body.end());
    auto wav = c.Container == kRiff ? riff : c.Container == kRifx ? rifx : rf64;
    wav.insert(c.AfterAudio ? wav.end() : wav.begin() + 12, list.begin(), list.end());
    if (c.Container != kRf64) {  // RF64 keeps its sizes in 'ds64'
      std::vector<std::uint8_t> size;
      put32(size, static_cast<std::uint32_t>(wav.size() - 8));
      std::copy(size.begin(), size.end(), wav.begin() + 4);
    }
    ExpectRefusedOrWhole(dir / "listed.wav", wav, c.Decodes);
  }

  // the file the fuzzer found: an 'INFO' chunk at the top whose entries are 4 GiB long
  std::vector<std::uint8_t> found = {'R', 'I', 'F', 'F', 0x52, 8,    8, 0, 'W', 'A', 'V', 'E',
                                     'I', 'N', 'F', 'O', 0x32, 0x23, 0, 0, 0,   2,   0,   0};
  found.resize(102, 0xFF);
  found[88] = 0xBF;
  WriteFileBytes(dir / "found.wav", found.data(), found.size());
  EXPECT_EQ(OpenRaw(dir / "found.wav"), nullptr);
}

// libsndfile's reader of 8SVX headers jumps by an annotation's size unchecked: one of
// 0xFFFFFFF8 goes back onto its own tag for ever, and so does the walk once thousands of
// annotations have filled its header cache. Such files are refused; ordinary annotations decode.
TEST(BadInput, SvxAnnotationsLibsndfileNeverFinishesAreRefused) {
  struct TCase {
    const char* Name;
    const char* Tag;
    std::uint32_t Size;
    int Count;
    bool Decodes;
  };
  const TCase cases[] = {
      {"annotation jumping back onto itself", "ANNO", 0xFFFFFFF8, 1, false},
      {"author jumping back onto itself", "AUTH", 0xFFFFFFF8, 1, false},
      {"copyright jumping back onto itself", "(c) ", 0xFFFFFFF8, 1, false},
      {"6000 annotations", "ANNO", 4, 6000, false},
      {"an annotation", "ANNO", 4, 1, true},
      {"4000 annotations", "ANNO", 4, 4000, true},
  };
  TempDir dir;
  const auto svx = SndfileBytes(dir, SF_FORMAT_SVX | SF_FORMAT_PCM_16, 1, 44100);
  ASSERT_EQ(std::string(svx.begin(), svx.begin() + 4), "FORM");
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<std::uint8_t> chunks;
    for (int i = 0; i < c.Count; ++i) {
      chunks.insert(chunks.end(), c.Tag, c.Tag + 4);
      for (int b = 0; b < 4; ++b) chunks.push_back((c.Size >> (24 - 8 * b)) & 0xFF);
      if (c.Size == 4) chunks.insert(chunks.end(), {'x', 'a', 'p', ' '});
    }
    auto file = svx;
    file.insert(file.begin() + 12, chunks.begin(), chunks.end());
    const auto form = static_cast<std::uint32_t>(file.size() - 8);
    for (int b = 0; b < 4; ++b)
      file[4 + static_cast<std::size_t>(b)] = (form >> (24 - 8 * b)) & 0xFF;
    ExpectRefusedOrWhole(dir / "noted.8svx", file, c.Decodes);
  }
}

// The content decides, whatever the name says.
TEST(BadInput, NameDoesNotDecideFormat) {
  TempDir dir;
  auto wav = SndfileBytes(dir, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 8000);
  WriteFileBytes(dir / "really_wav.mp3", wav.data(), wav.size());
  adr::SampleSource* s = OpenRaw(dir / "really_wav.mp3");
  ASSERT_NE(s, nullptr);
  s->ref();
  EXPECT_EQ(s->getLength(), 8000);
  s->unref();
}

}  // namespace
}  // namespace audiere_test
