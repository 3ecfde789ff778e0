// libsndfile's codecs whose frames are counted at open (DPCM, DWVW, ALAC) decode as libsndfile
// decodes them, at their own width; ALAC in CAF files whose chunks are irregular is left alone
// (libsndfile would print on standard output), and one cut where its audio starts is refused
// while one written empty opens empty.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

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

// libsndfile's own decode, as 32-bit samples.
std::vector<std::int32_t> SndfileDecode(const std::filesystem::path& path, SF_INFO& info) {
  info = SF_INFO{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  std::vector<std::int32_t> samples;
  if (!file) return samples;
  std::vector<std::int32_t> piece(4096 * static_cast<std::size_t>(info.channels));
  for (sf_count_t got; (got = sf_readf_int(file, piece.data(), 4096)) > 0;) {
    samples.insert(samples.end(), piece.begin(), piece.begin() + got * info.channels);
  }
  sf_close(file);
  return samples;
}

struct TCodecCase {
  const char* Name;
  int SfFormat;
  int Channels;
  int Bits;  // what the codec keeps of each sample
  int Expected;
  // Edits the file libsndfile wrote, for what libsndfile reads and does not write.
  std::function<void(std::vector<std::uint8_t>&)> Edit = nullptr;
};

void PrintTo(const TCodecCase& c, std::ostream* os) {
  *os << c.Name;
}

// AIFC's COMM names the sample size at bytes 26..27 of the file (after FORM, AIFC, FVER and
// COMM's header, channels and frame count), as libsndfile writes it.
void SetAifcSampleSize(std::vector<std::uint8_t>& bytes, int bits) {
  const std::string text(bytes.begin(), bytes.end());
  const std::size_t comm = text.find("COMM");
  ASSERT_NE(comm, std::string::npos);
  bytes[comm + 8 + 6] = static_cast<std::uint8_t>(bits >> 8);
  bytes[comm + 8 + 7] = static_cast<std::uint8_t>(bits);
}

class CountedCodecTest : public testing::TestWithParam<TCodecCase> {};

TEST_P(CountedCodecTest, DecodesAsLibsndfileAtItsWidth) {
  const TCodecCase& c = GetParam();
  TempDir dir;
  const int frames = 9001;
  std::vector<std::int32_t> samples = MakeSignal(c.Channels, frames, 44100, 0.7);
  for (auto& v : samples)
    v = static_cast<std::int32_t>(static_cast<std::uint32_t>(v) & (~0u << (32 - c.Bits)));
  auto path = dir / "in.bin";
  ASSERT_TRUE(WriteWithSndfile(path, c.SfFormat, c.Channels, 44100, samples));
  if (c.Edit) {
    std::vector<std::uint8_t> bytes = ReadFileBytes(path);
    c.Edit(bytes);
    WriteFileBytes(path, bytes.data(), bytes.size());
  }
  SF_INFO info;
  const std::vector<std::int32_t> reference = SndfileDecode(path, info);
  ASSERT_FALSE(reference.empty());
  if (!c.Edit) {
    EXPECT_TRUE(reference == samples);  // lossless
  }

  adr::SampleSource* source = OpenRaw(path);
  ASSERT_NE(source, nullptr);
  source->ref();
  TDecoded d = ReadAll(source);
  source->unref();
  EXPECT_EQ(d.Channels, c.Channels);
  EXPECT_EQ(d.Format, c.Expected);
  EXPECT_EQ(d.Length, static_cast<std::int32_t>(reference.size()) / c.Channels);
  EXPECT_EQ(d.FramesDecoded, d.Length);
  std::vector<std::uint8_t> expected;
  const int bytes = AdrGetSampleSize(c.Expected);
  for (std::int32_t v : reference) {
    auto u = static_cast<std::uint32_t>(v);
    if (c.Expected == adr::SF_U8) u ^= 0x80000000u;
    for (int b = 4 - bytes; b < 4; ++b) expected.push_back(static_cast<std::uint8_t>(u >> (8 * b)));
  }
  EXPECT_TRUE(d.Bytes == expected);
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, CountedCodecTest,
    testing::Values(
        TCodecCase{"XiDpcm8", SF_FORMAT_XI | SF_FORMAT_DPCM_8, 1, 8, adr::SF_U8},
        TCodecCase{"XiDpcm16", SF_FORMAT_XI | SF_FORMAT_DPCM_16, 1, 16, adr::SF_S16},
        TCodecCase{"AiffDwvw24", SF_FORMAT_AIFF | SF_FORMAT_DWVW_24, 1, 24, adr::SF_S24},
        // libsndfile writes no DWVW of a width without a subtype of its own: COMM says 20
        // bits of a 16-bit stream.
        TCodecCase{"AiffDwvwOf20Bits", SF_FORMAT_AIFF | SF_FORMAT_DWVW_16, 1, 16, adr::SF_S32,
                   [](std::vector<std::uint8_t>& b) { SetAifcSampleSize(b, 20); }},
        TCodecCase{"CafAlac20", SF_FORMAT_CAF | SF_FORMAT_ALAC_20, 2, 20, adr::SF_S24},
        TCodecCase{"CafAlac32", SF_FORMAT_CAF | SF_FORMAT_ALAC_32, 2, 32, adr::SF_S32}),
    [](const testing::TestParamInfo<TCodecCase>& info) { return std::string(info.param.Name); });

// A CAF file as chunks: "caff" and its version, then type, 64-bit big-endian size and body.
struct TChunk {
  std::string Type;
  std::int64_t Size;  // as written; -1: to the end of the file
  std::vector<std::uint8_t> Body;
};

std::vector<TChunk> CafChunks(const std::vector<std::uint8_t>& bytes) {
  std::vector<TChunk> chunks;
  for (std::size_t at = 8; at + 12 <= bytes.size();) {
    std::int64_t size = 0;
    for (int i = 0; i < 8; ++i) size = size << 8 | bytes[at + 4 + i];
    const std::size_t body = static_cast<std::size_t>(size < 0 ? bytes.size() - at - 12 : size);
    chunks.push_back(
        {std::string(bytes.begin() + at, bytes.begin() + at + 4), size,
         std::vector<std::uint8_t>(bytes.begin() + at + 12, bytes.begin() + at + 12 + body)});
    at += 12 + body;
  }
  return chunks;
}

std::vector<std::uint8_t> CafBytes(const std::vector<TChunk>& chunks) {
  std::vector<std::uint8_t> bytes = {'c', 'a', 'f', 'f', 0, 1, 0, 0};
  for (const TChunk& c : chunks) {
    bytes.insert(bytes.end(), c.Type.begin(), c.Type.end());
    for (int i = 7; i >= 0; --i) bytes.push_back(static_cast<std::uint8_t>(c.Size >> (8 * i)));
    bytes.insert(bytes.end(), c.Body.begin(), c.Body.end());
  }
  return bytes;
}

TChunk* Find(std::vector<TChunk>& chunks, const std::string& type) {
  for (TChunk& c : chunks) {
    if (c.Type == type) return &c;
  }
  return nullptr;
}

struct TCafCase {
  const char* Name;
  std::function<void(std::vector<TChunk>&)> Edit;
  std::int64_t SparseSize = 0;  // the file is made this long (zeros after its chunks)
};

void PrintTo(const TCafCase& c, std::ostream* os) {
  *os << c.Name;
}

const TCafCase kCafCases[] = {
    {"DescriptionOfAnotherSize", [](std::vector<TChunk>& c) { Find(c, "desc")->Size = 33; }},
    {"DescriptionNotFirst", [](std::vector<TChunk>& c) { std::swap(c[0], c[1]); }},
    {"ChunkPastTheEnd", [](std::vector<TChunk>& c) { Find(c, "kuki")->Size = 1 << 20; }},
    {"ChunkOfNegativeSize", [](std::vector<TChunk>& c) { Find(c, "kuki")->Size = -2; }},
    {"ChunkOtherThanDataToTheEnd", [](std::vector<TChunk>& c) { Find(c, "kuki")->Size = -1; }},
    {"WithoutAPacketTable",
     [](std::vector<TChunk>& c) { c.erase(c.begin() + (Find(c, "pakt") - c.data())); }},
    {"DataToTheEndWithoutAPacketTable",
     [](std::vector<TChunk>& c) {
       c.erase(c.begin() + (Find(c, "pakt") - c.data()));
       Find(c, "data")->Size = -1;
     }},
    {"AShortChunkHeaderAtTheEnd",
     [](std::vector<TChunk>& c) {
       c.erase(c.begin() + (Find(c, "pakt") - c.data()));
       c.push_back({"free", 0, {}});
       c.back().Type = "fr";  // 10 bytes, not a whole chunk header
     }},
    {"PacketTableEntryOfSixBytes",
     [](std::vector<TChunk>& c) {
       TChunk* pakt = Find(c, "pakt");
       const std::uint8_t entry[6] = {0x80, 0x80, 0x80, 0x80, 0x80, 0x01};
       std::copy_n(entry, 6, pakt->Body.begin() + 24);
     }},
    {"PacketTableOfOver64MiB",
     [](std::vector<TChunk>& c) {
       TChunk* pakt = Find(c, "pakt");
       pakt->Size = (std::int64_t{1} << 26) + 1;
       std::swap(*pakt, c.back());  // last, its body the zeros that follow
     },
     (std::int64_t{1} << 26) + (1 << 16)},
};

// What the open writes on standard output.
std::string StdoutOfOpen(const std::filesystem::path& path, adr::SampleSource*& source,
                         const TempDir& dir) {
  std::fflush(stdout);
  const int saved = dup(1);
  std::FILE* capture = std::fopen((dir / "stdout").c_str(), "w+");
  dup2(fileno(capture), 1);
  source = OpenRaw(path);
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  std::fclose(capture);
  std::vector<std::uint8_t> text = ReadFileBytes(dir / "stdout");
  return std::string(text.begin(), text.end());
}

class IrregularCafTest : public testing::TestWithParam<TCafCase> {};

TEST_P(IrregularCafTest, IsLeftAloneAndNothingIsPrinted) {
  const TCafCase& c = GetParam();
  TempDir dir;
  ASSERT_TRUE(WriteWithSndfile(dir / "whole.caf", SF_FORMAT_CAF | SF_FORMAT_ALAC_16, 2, 44100,
                               MakeSignal(2, 9000, 44100, 0.5)));
  std::vector<TChunk> chunks = CafChunks(ReadFileBytes(dir / "whole.caf"));
  ASSERT_NE(Find(chunks, "pakt"), nullptr);
  c.Edit(chunks);
  std::vector<std::uint8_t> bytes = CafBytes(chunks);
  const auto path = dir / "in.caf";
  WriteFileBytes(path, bytes.data(), bytes.size());
  if (c.SparseSize) std::filesystem::resize_file(path, static_cast<std::uintmax_t>(c.SparseSize));
  adr::SampleSource* source = nullptr;
  EXPECT_EQ(StdoutOfOpen(path, source, dir), "");
  EXPECT_EQ(source, nullptr);
  if (source) {
    source->ref();
    source->unref();
  }
}

INSTANTIATE_TEST_SUITE_P(Chunks, IrregularCafTest, testing::ValuesIn(kCafCases),
                         [](const testing::TestParamInfo<TCafCase>& info) {
                           return std::string(info.param.Name);
                         });

// ALAC's packet table counts its frames: a file cut where its audio starts is no empty file.
TEST(IrregularCaf, AlacCutWhereItsAudioStartsIsRefusedAndAnEmptyOneOpens) {
  TempDir dir;
  ASSERT_TRUE(WriteWithSndfile(dir / "whole.caf", SF_FORMAT_CAF | SF_FORMAT_ALAC_16, 2, 44100,
                               MakeSignal(2, 9000, 44100, 0.5)));
  std::vector<TChunk> chunks = CafChunks(ReadFileBytes(dir / "whole.caf"));
  TChunk* data = Find(chunks, "data");
  data->Body.resize(4);  // its edit count only
  data->Size = 4;
  std::vector<std::uint8_t> bytes = CafBytes(chunks);
  WriteFileBytes(dir / "cut.caf", bytes.data(), bytes.size());
  adr::SampleSource* source = OpenRaw(dir / "cut.caf");
  EXPECT_EQ(source, nullptr);
  if (source) {
    source->ref();
    source->unref();
  }
  ASSERT_TRUE(WriteWithSndfile(dir / "empty.caf", SF_FORMAT_CAF | SF_FORMAT_ALAC_16, 2, 44100, {}));
  source = OpenRaw(dir / "empty.caf");
  ASSERT_NE(source, nullptr);
  source->ref();
  EXPECT_EQ(source->getLength(), 0);
  source->unref();
}

}  // namespace
}  // namespace audiere_test
