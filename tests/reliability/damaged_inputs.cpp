/*
 * Makes the inputs for the damage tests: small valid files of each format, and lists of named
 * copies with one kind of damage each. MakeBaseInput encodes or builds the file and notes its
 * rate, channels and frame count; Damage and MiddleDamage then copy those bytes afresh for each
 * entry, so damages do not add up. Damage relies on the noted facts to find header fields. Random
 * choices are seeded from the format name alone and the serial numbers of the Ogg files written
 * through libsndfile are fixed, so a damage name leads back to the same bytes. FixOggChecksums
 * runs after an edit where the decoder is meant to see the damage itself and not just a bad
 * checksum.
 */
#include "damaged_inputs.h"

#include <sndfile.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <set>

#include "fixture_writers.h"
#include "test_support.h"

namespace reliability {
namespace {

// Short inputs, so that the set stays quick: most below one compressor block of 2041 frames,
// the plain 16-bit WAV a little over two, so that damaged data also reaches the encoder.
constexpr int kFrames = 2000;
// 4200 = 2 * 2041 + 118, so the encoder gets two full blocks and a short third one.
constexpr int kEncodedFrames = 4200;

// BytesPerSample is the size of a decoded sample, not of a stored one: wavima has 2 although IMA
// ADPCM stores 4 bits. It only helps to work out which numbers the header may hold.
struct TSndfileFormat {
  const char* Name;
  int SfFormat;
  int Rate;
  int BytesPerSample;
};

// Name is also the test parameter, the key by which the tests pick a reference decoder, and the
// seed of the random damage. Renaming an entry therefore changes its flips and bursts too.
constexpr TSndfileFormat kSndfileFormats[] = {
    {"wav16", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2},
    {"wav8", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 22050, 1},
    {"wav24", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 48000, 3},
    {"wavfloat", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 44100, 4},
    {"wavima", SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, 44100, 2},
    {"aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 44100, 2},
    {"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 2},
    {"caf", SF_FORMAT_CAF | SF_FORMAT_PCM_16, 44100, 2},
    {"w64", SF_FORMAT_W64 | SF_FORMAT_PCM_16, 44100, 2},
    {"au", SF_FORMAT_AU | SF_FORMAT_PCM_16, 44100, 2},
    {"vorbis", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 44100, 2},
    {"opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, 48000, 2},
    {"mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 44100, 2},
};

// A small deterministic generator, so that a failure names a damage that can be made again.
struct TRandom {
  std::uint32_t State;
  // The low bits of such a generator repeat after short periods, so the lowest eight are dropped.
  // Results stay below 2^24, which also bounds the offsets that Below can give.
  std::uint32_t Next() {
    State = State * 1664525u + 1013904223u;
    return State >> 8;
  }
  // A limit of 0 gives 0 without a division by zero, and without advancing State.
  std::size_t Below(std::size_t limit) { return limit ? Next() % limit : 0; }
};

// The 32-bit FNV-1a hash. Unlike std::hash, its result is the same with every standard library,
// which the repeatable damage names need.
std::uint32_t Seed(const std::string& text) {
  std::uint32_t h = 2166136261u;
  for (unsigned char c : text) h = (h ^ c) * 16777619u;
  return h;
}

std::string Hex(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(value));
  return text;
}

// The caller makes sure that at + width lies within the bytes. Bits of the value above the width
// are dropped. For example 0x1234 with width 2 is written as 12 34 big-endian (shifts 8, 0) and as
// 34 12 little-endian (shifts 0, 8).
void PutField(std::vector<std::uint8_t>& bytes, std::size_t at, int width, bool big_endian,
              std::uint32_t value) {
  for (int i = 0; i < width; ++i) {
    int shift = 8 * (big_endian ? width - 1 - i : i);
    bytes[at + i] = static_cast<std::uint8_t>(value >> shift);
  }
}

std::uint32_t GetField(const std::vector<std::uint8_t>& bytes, std::size_t at, int width,
                       bool big_endian) {
  std::uint32_t value = 0;
  for (int i = 0; i < width; ++i) {
    int shift = 8 * (big_endian ? width - 1 - i : i);
    value |= static_cast<std::uint32_t>(bytes[at + i]) << shift;
  }
  return value;
}

// Callers ask this of the bytes after the damage, so a copy whose first four bytes were hit no
// longer counts as Ogg and keeps its old checksums.
bool IsOgg(const std::vector<std::uint8_t>& bytes) {
  return bytes.size() >= 4 && std::equal(bytes.begin(), bytes.begin() + 4, "OggS");
}

void AddCuts(const TBaseInput& base, int density, std::vector<TDamagedInput>& out) {
  const std::size_t size = base.Bytes.size();
  std::set<std::size_t> points = {1,  2,  3,  4,  7,  8,  11, 12, 16,  20,  24,  28,  32,
                                  36, 40, 44, 48, 56, 64, 80, 96, 128, 192, 256, 384, 512};
  const int pieces = 8 * density;
  // The set removes points that coincide with the fixed ones and sorts the rest. With 1000 bytes
  // and density 1 this adds 125, 250 and so on up to 875.
  for (int k = 1; k < pieces; ++k) points.insert(size * static_cast<std::size_t>(k) / pieces);
  // Loses just the last byte. Damage has already turned away inputs of fewer than 2 bytes.
  points.insert(size - 1);
  for (std::size_t cut : points) {
    if (cut == 0 || cut >= size) continue;
    out.push_back({base.Format + " cut@" + std::to_string(cut),
                   std::vector<std::uint8_t>(
                       base.Bytes.begin(), base.Bytes.begin() + static_cast<std::ptrdiff_t>(cut))});
  }
}

// Every place in the header that holds one of the file's own facts (channel count, rate, frame
// count, sizes) as a 16- or 32-bit number of either byte order gets impossible values instead.
void AddImpossibleFields(const TBaseInput& base, std::vector<TDamagedInput>& out) {
  // For wav16 the facts are 2 channels, 44100, 16 bits, 4 bytes a frame, 176400 bytes a second,
  // 4200 frames, 16800 data bytes, the file size, and the size less 8, which is what a RIFF header
  // stores.
  const std::int64_t frame_bytes = static_cast<std::int64_t>(base.Channels) * base.BytesPerSample;
  const std::int64_t size = static_cast<std::int64_t>(base.Bytes.size());
  const std::set<std::int64_t> facts = {base.Channels,
                                        base.Rate,
                                        base.BytesPerSample * 8,
                                        frame_bytes,
                                        base.Rate * frame_bytes,
                                        base.Frames,
                                        base.Frames * frame_bytes,
                                        size,
                                        size - 8};
  const std::size_t header = std::min<std::size_t>(base.Bytes.size(), 128);
  std::set<std::tuple<std::size_t, int, bool>> places;
  // Width 4 has to come first: the test for a 16-bit match below looks for 32-bit places that are
  // already in the set.
  for (int width : {4, 2}) {
    for (bool big_endian : {false, true}) {
      for (std::size_t at = 0; at + width <= header; ++at) {
        std::uint32_t value = GetField(base.Bytes, at, width, big_endian);
        if (value == 0 || !facts.count(value)) continue;
        // A 16-bit match inside a 32-bit one already taken is the same field.
        if (width == 2 && (places.count({at, 4, big_endian}) ||
                           (at >= 2 && places.count({at - 2, 4, big_endian})))) {
          // Little-endian 02 00 00 00 matches 2 at its own offset in both widths; big-endian 00 00
          // 00 02 at offset 20 matches as 16 bits at 22, hence the look at at - 2. The check at >=
          // 2 keeps that subtraction from wrapping.
          continue;
        }
        places.insert({at, width, big_endian});
      }
    }
  }
  for (const auto& [at, width, big_endian] : places) {
    const std::uint32_t all = width == 4 ? 0xFFFFFFFFu : 0xFFFFu;
    const std::uint32_t top = width == 4 ? 0x80000000u : 0x8000u;
    // For 32 bits: 0, 1, ffffffff (-1 if read as signed), 80000000 (the most negative), 7fffffff
    // (the largest positive) and 40000000, which overflows 32 bits once multiplied by a frame size
    // of 4.
    for (std::uint32_t value : {0u, 1u, all, top, top - 1, top >> 1}) {
      std::vector<std::uint8_t> bytes = base.Bytes;
      PutField(bytes, at, width, big_endian, value);
      // With a stale checksum the decoder would drop the page and never look at the impossible
      // value.
      if (IsOgg(bytes)) FixOggChecksums(bytes);
      out.push_back({base.Format + " field@" + std::to_string(at) + (big_endian ? "be" : "le") +
                         std::to_string(width * 8) + "=" + Hex(value),
                     std::move(bytes)});
    }
  }
}

// Offsets in the module that MakeModule writes: the order count, and the first pattern.
constexpr std::size_t kModuleOrders = 20 + 31 * 30;
// 20 bytes of title and 31 sample headers of 30 bytes put the song length at 950; its neighbour
// byte, 128 orders and the 4-byte tag follow, so the pattern starts at 1084.
constexpr std::size_t kModulePattern = kModuleOrders + 2 + 128 + 4;

// The test module, played at the fastest speed and tempo (row 0 of channels 2 and 3), so that
// its eight rows last 78 ms and a damaged copy that loops or stretches stays short.
std::vector<std::uint8_t> ShortModule() {
  std::vector<std::uint8_t> mod = audiere_test::MakeModule();
  // A cell has 4 bytes and a row 4 cells, so this is channel 2 of row 0, at offset 1092. The low
  // half of byte 2 is the effect and byte 3 its parameter: effect F sets the ticks per row below
  // 0x20 and the tempo from 0x20 on. At tempo 255 a tick lasts 2.5 / 255 s, about 9.8 ms.
  const std::size_t speed_cell = kModulePattern + 2 * 4;
  const std::size_t tempo_cell = kModulePattern + 3 * 4;
  mod[speed_cell + 2] = 0x0F, mod[speed_cell + 3] = 0x01;
  mod[tempo_cell + 2] = 0x0F, mod[tempo_cell + 3] = 0xFF;
  return mod;
}

}  // namespace

// The opposite of ShortModule: 31 ticks a row at tempo 32, where a tick lasts 2.5 / 32 s, about 78
// ms. A row then takes about 2.4 s and eight rows about 19 s, and the song length is set to 32
// positions.
std::vector<std::uint8_t> LongModule() {
  std::vector<std::uint8_t> mod = audiere_test::MakeModule();
  const std::size_t speed_cell = kModulePattern + 2 * 4;
  const std::size_t tempo_cell = kModulePattern + 3 * 4;
  mod[kModuleOrders] = 32;
  mod[speed_cell + 2] = 0x0F, mod[speed_cell + 3] = 0x1F;
  mod[tempo_cell + 2] = 0x0F, mod[tempo_cell + 3] = 0x20;
  return mod;
}

namespace {

// The module's own header: song length, order table, sample lengths and loops, the channel tag,
// and tempo effects that stretch the song.
void AddModuleFields(const TBaseInput& base, std::vector<TDamagedInput>& out) {
  struct TEdit {
    const char* Name;
    std::size_t At;
    std::vector<std::uint8_t> Bytes;
  };
  const std::size_t orders = kModuleOrders;
  const std::size_t pattern = kModulePattern;
  // Points at byte 2 of the cell, so an edit of two bytes replaces effect and parameter together.
  const std::size_t speed = pattern + 2 * 4 + 2;
  const std::size_t tempo = pattern + 3 * 4 + 2;
  // Each edit applies alone to the short module. With speed=1f a row takes 31 ticks of 9.8 ms, so
  // eight rows grow from 78 ms to about 2.4 s. A song length of 255 goes beyond the 128 entries of
  // the order table.
  const TEdit edits[] = {
      {"songlength=0", orders, {0}},
      {"songlength=32", orders, {32}},
      {"songlength=255", orders, {255}},
      {"order0=127", orders + 2, {127}},
      {"order0=255", orders + 2, {255}},
      {"samplelength=ffff", 20 + 22, {0xFF, 0xFF}},
      {"samplelength=0", 20 + 22, {0, 0}},
      {"loopstart=ffff", 20 + 26, {0xFF, 0xFF}},
      {"looplength=ffff", 20 + 28, {0xFF, 0xFF}},
      {"volume=ff", 20 + 25, {0xFF}},
      {"finetune=ff", 20 + 24, {0xFF}},
      {"tag=8CHN", orders + 2 + 128, {'8', 'C', 'H', 'N'}},
      {"tag=32CH", orders + 2 + 128, {'3', '2', 'C', 'H'}},
      {"tag=none", orders + 2 + 128, {0, 0, 0, 0}},
      {"speed=1f", speed, {0x0F, 0x1F}},
      {"speed=0", speed, {0x0F, 0x00}},
      {"tempo=20", tempo, {0x0F, 0x20}},
      {"patternbreak=none", pattern + (7 * 4 + 1) * 4 + 2, {0x10, 0}},
      {"jumpback", pattern + (7 * 4 + 1) * 4 + 2, {0x1B, 0}},
      {"sampleindex=1f", pattern, {0xF1}},
  };
  for (const TEdit& edit : edits) {
    // The copy below does not check bounds, so an edit that would reach past the end is left out.
    if (edit.At + edit.Bytes.size() > base.Bytes.size()) continue;
    std::vector<std::uint8_t> bytes = base.Bytes;
    std::copy(edit.Bytes.begin(), edit.Bytes.end(), bytes.begin() + edit.At);
    out.push_back({base.Format + " " + edit.Name, std::move(bytes)});
  }
}

void AddFlips(const TBaseInput& base, int density, std::vector<TDamagedInput>& out) {
  // One generator serves flips and bursts, so the order and number of draws are part of the
  // result. An added or moved draw changes the later names, and the Speex test that looks up
  // damages such as "speex flip@544^df" would no longer find them. A denser set does not contain
  // the sparser one either, as count also decides where the header half ends.
  TRandom random{Seed(base.Format)};
  const std::size_t size = base.Bytes.size();
  const int count = 8 * density;
  for (int i = 0; i < 2 * count; ++i) {
    // Half in the header, where a flip changes what the decoder believes, half anywhere.
    std::size_t at =
        i < count ? random.Below(std::min<std::size_t>(size, 256)) : random.Below(size);
    // From 1 to 255, never 0, so the byte really changes.
    std::uint8_t mask = static_cast<std::uint8_t>(1 + random.Below(255));
    std::vector<std::uint8_t> bytes = base.Bytes;
    bytes[at] ^= mask;
    // Half of the Ogg ones keep their broken page checksum, half get it mended.
    if (IsOgg(bytes) && i % 2 == 0) FixOggChecksums(bytes);
    out.push_back(
        {base.Format + " flip@" + std::to_string(at) + "^" + Hex(mask), std::move(bytes)});
  }
  for (int i = 0; i < 2 * density; ++i) {
    std::size_t at = random.Below(size);
    std::vector<std::uint8_t> bytes = base.Bytes;
    // A burst near the end is cut off at the end of the file, so the size stays the same.
    for (std::size_t k = at; k < std::min(size, at + 32); ++k) {
      bytes[k] = static_cast<std::uint8_t>(random.Next());
    }
    if (IsOgg(bytes)) FixOggChecksums(bytes);
    out.push_back({base.Format + " burst@" + std::to_string(at), std::move(bytes)});
  }
}

// The CRC of Ogg pages: polynomial 04C11DB7, highest bit first, start value 0 and no final
// inversion. The common zlib CRC-32 differs in these points and cannot replace it.
std::uint32_t OggCrc(const std::uint8_t* data, std::size_t size) {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t r = i << 24;
      // Entry 1 as an example: 01000000 moves up seven times to 80000000, and the eighth step
      // shifts that bit out and leaves 04C11DB7.
      for (int k = 0; k < 8; ++k) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
      t[i] = r;
    }
    return t;
  }();
  std::uint32_t crc = 0;
  for (std::size_t i = 0; i < size; ++i) crc = (crc << 8) ^ table[((crc >> 24) ^ data[i]) & 0xFF];
  return crc;
}

}  // namespace

// Walks the pages from the first byte and stops at the first place that is not a whole page; what
// follows keeps its checksums. It trusts the length table of each page, so damage there ends the
// walk early.
void FixOggChecksums(std::vector<std::uint8_t>& bytes) {
  std::size_t at = 0;
  while (at + 27 <= bytes.size() &&
         std::equal(bytes.begin() + at, bytes.begin() + at + 4, "OggS")) {
    const std::size_t segments = bytes[at + 26];
    if (at + 27 + segments > bytes.size()) return;
    std::size_t body = 0;
    // The body length is the sum of the table that follows the 27 fixed bytes: two segments of 255
    // and 10 give 265, and a page of 27 + 2 + 265 = 294 bytes.
    for (std::size_t s = 0; s < segments; ++s) body += bytes[at + 27 + s];
    const std::size_t length = 27 + segments + body;
    if (at + length > bytes.size()) return;
    // The checksum is defined over the page with its own field set to zero, so the field is
    // cleared before the sum is taken.
    PutField(bytes, at + 22, 4, false, 0);
    PutField(bytes, at + 22, 4, false, OggCrc(bytes.data() + at, length));
    at += length;
  }
}

namespace {

// libsndfile picks a random Ogg serial number; a fixed one keeps the set the same on every run.
void FixOggSerial(std::vector<std::uint8_t>& bytes) {
  std::size_t at = 0;
  while (at + 27 <= bytes.size() &&
         std::equal(bytes.begin() + at, bytes.begin() + at + 4, "OggS")) {
    const std::size_t segments = bytes[at + 26];
    if (at + 27 + segments > bytes.size()) return;
    std::size_t body = 0;
    for (std::size_t s = 0; s < segments; ++s) body += bytes[at + 27 + s];
    // The serial number tells which logical stream a page belongs to, so all pages must get the
    // same one.
    PutField(bytes, at + 14, 4, false, 0x58415041u);
    at += 27 + segments + body;
  }
  // The serial number is covered by the page checksum, which no longer fits after the change.
  FixOggChecksums(bytes);
}

}  // namespace

std::vector<std::string> BaseFormats() {
  std::vector<std::string> names;
  for (const TSndfileFormat& f : kSndfileFormats) names.push_back(f.Name);
  names.push_back("speex");
  names.push_back("mod");
  return names;
}

// Empty Bytes are the only sign of failure, for an unknown format as for a failed encoder, so
// callers check them. A frames value of 0 or less selects the short default; the module ignores
// it.
TBaseInput MakeBaseInput(const std::string& format, const std::filesystem::path& scratch,
                         std::int64_t frames) {
  TBaseInput base;
  base.Format = format;
  base.Channels = 2;
  const auto path = scratch / ("base-" + format);
  if (format == "mod") {
    base.Bytes = ShortModule();
    base.Rate = 44100;
    base.BytesPerSample = 2;
    return base;
  }
  if (format == "speex") {
    // Wideband, in-band stereo.
    base.Frames = frames > 0 ? frames : kFrames;
    std::vector<std::int16_t> samples(static_cast<std::size_t>(base.Frames) * 2);
    // A sawtooth between -12000 and 36 * 700 - 12000 = 13200, within 16 bits. The samples are
    // interleaved, and as 37 is odd the two channels differ.
    for (std::size_t i = 0; i < samples.size(); ++i) {
      samples[i] = static_cast<std::int16_t>((i % 37) * 700 - 12000);
    }
    if (audiere_test::WriteOggSpeex(path, 1, 2, samples))
      base.Bytes = test_support::ReadFileBytes(path);
    base.Rate = 16000;
    base.BytesPerSample = 2;
    return base;
  }
  for (const TSndfileFormat& f : kSndfileFormats) {
    if (format != f.Name) continue;
    base.Rate = f.Rate;
    base.BytesPerSample = f.BytesPerSample;
    base.Frames = frames > 0 ? frames : base.Format == "wav16" ? kEncodedFrames : kFrames;
    if (audiere_test::WriteWithSndfile(
            path, f.SfFormat, 2, f.Rate,
            audiere_test::MakeSignal(2, static_cast<int>(base.Frames), f.Rate, 0.5))) {
      base.Bytes = test_support::ReadFileBytes(path);
      if (IsOgg(base.Bytes)) FixOggSerial(base.Bytes);
    }
  }
  return base;
}

// Tests also use this offset to work out near which frame the first filled one should lie, so both
// must share the one formula.
std::size_t MiddleDamageOffset(const TBaseInput& base) {
  return base.Bytes.size() * 2 / 5;
}

std::vector<TDamagedInput> MiddleDamage(const TBaseInput& base) {
  std::vector<TDamagedInput> out;
  const std::size_t at = MiddleDamageOffset(base);
  // At least 4096 bytes must follow the offset, so that 2048 remain behind the longest damage. The
  // smallest file that passes has 6826 bytes; shorter ones give an empty list, so callers ask for
  // a longer base input.
  if (base.Bytes.size() < at + 4096) return out;
  const auto begin = base.Bytes.begin() + static_cast<std::ptrdiff_t>(at);
  std::vector<std::uint8_t> flipped = base.Bytes;
  for (std::size_t k = at; k < at + 600; ++k) flipped[k] ^= 0x5A;
  std::vector<std::uint8_t> zeroed = base.Bytes;
  std::fill(zeroed.begin() + static_cast<std::ptrdiff_t>(at),
            zeroed.begin() + static_cast<std::ptrdiff_t>(at + 2048), 0);
  std::vector<std::uint8_t> dropped(base.Bytes.begin(), begin);
  // The only one of the three that shortens the file: what follows moves forward by 2048 bytes.
  dropped.insert(dropped.end(), begin + 2048, base.Bytes.end());
  for (auto& [name, bytes] : {std::pair{"xor600", flipped}, std::pair{"zero2048", zeroed},
                              std::pair{"drop2048", dropped}}) {
    out.push_back({base.Format + " " + name, bytes});
    if (IsOgg(bytes)) {
      std::vector<std::uint8_t> mended = bytes;
      // When the dropped span starts inside a page body, that page now takes in bytes from further
      // on and gets a checksum that fits them. The walk then usually ends off a page start, and
      // the later pages keep their own checksums, which are still right.
      FixOggChecksums(mended);
      out.push_back({base.Format + " " + name + " crc-mended", std::move(mended)});
    }
  }
  return out;
}

std::vector<TDamagedInput> Damage(const TBaseInput& base, int density) {
  std::vector<TDamagedInput> out;
  // The steps below need this: AddFlips writes to an offset without checking for an empty file,
  // and a single byte leaves nothing to cut.
  if (base.Bytes.size() < 2) return out;
  AddCuts(base, density, out);
  if (base.Format == "mod") {
    AddModuleFields(base, out);
  } else {
    // Searches by value, as the place of the fields differs between these formats; in a module the
    // offsets are known.
    AddImpossibleFields(base, out);
  }
  AddFlips(base, density, out);
  return out;
}

}  // namespace reliability
