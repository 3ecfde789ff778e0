// Writes the seed corpora of the fuzz targets, one folder per target, with the real encoders:
// libsndfile for its formats, Vorbis, Opus and MP3, libFLAC for FLAC in Ogg, libspeex with
// libogg for Speex, a tracker module byte by byte, and the compressor's own block encoder. Short
// signals, so that each seed decodes in well under a millisecond.
// Usage: make_fuzz_seeds OUTPUT_DIR
#include <sndfile.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "audiere_abi.h"
#include "fixture_writers.h"
#include "ima_block_codec.h"
#include "ogg_flac_writer.h"
#include "xa_files.h"

namespace fs = std::filesystem;

namespace {

using TBytes = std::vector<std::uint8_t>;

// A failed open also gives false, because writing to a stream in a failed state leaves it failed.
bool WriteBytes(const fs::path& path, const TBytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// A file that cannot be opened gives an empty vector, not an error.
TBytes ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return TBytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One row of the table below: what libsndfile is asked to encode and which target's corpus
// receives the result.
struct TSndfileSeed {
  const char* Name;
  const char* Target;  // the backend family that decodes it
  // libsndfile's container and sample encoding, combined with a bitwise or.
  int Format;
  int Channels;
  int Rate;
  int Frames;
};

// Target becomes the folder name, so FLAC, Vorbis, Opus and MP3 go to their own decoders' corpora
// although libsndfile writes them all. Names must stay unique across the whole table, because the
// seeds are also copied into the one "detect" folder, where a second file of the same name would
// replace the first.
constexpr TSndfileSeed kSndfileSeeds[] = {
    {"wav_s16_stereo.wav", "sndfile", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 22050, 1000},
    {"wav_u8_mono.wav", "sndfile", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 1, 8000, 1000},
    {"wav_s24_mono.wav", "sndfile", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 1, 48000, 800},
    {"wav_s32_stereo.wav", "sndfile", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 2, 44100, 500},
    {"wav_float_stereo.wav", "sndfile", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 44100, 500},
    {"wav_double_mono.wav", "sndfile", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 1, 44100, 500},
    {"wav_ima_adpcm.wav", "sndfile", SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, 2, 22050, 2000},
    {"wav_ms_adpcm.wav", "sndfile", SF_FORMAT_WAV | SF_FORMAT_MS_ADPCM, 2, 22050, 2000},
    {"wav_gsm.wav", "sndfile", SF_FORMAT_WAV | SF_FORMAT_GSM610, 1, 8000, 1600},
    {"wav_ulaw.wav", "sndfile", SF_FORMAT_WAV | SF_FORMAT_ULAW, 1, 8000, 1000},
    {"wav_g721.wav", "sndfile", SF_FORMAT_WAV | SF_FORMAT_G721_32, 1, 8000, 1000},
    {"wavex_s16_6ch.wav", "sndfile", SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, 6, 48000, 300},
    {"aiff_s16_stereo.aiff", "sndfile", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 2, 44100, 800},
    {"aiff_s8_mono.aiff", "sndfile", SF_FORMAT_AIFF | SF_FORMAT_PCM_S8, 1, 11025, 800},
    {"aifc_ima.aiff", "sndfile", SF_FORMAT_AIFF | SF_FORMAT_IMA_ADPCM, 1, 22050, 1000},
    {"aiff_dwvw16.aiff", "sndfile", SF_FORMAT_AIFF | SF_FORMAT_DWVW_16, 1, 22050, 1000},
    {"flac_s16_stereo.flac", "flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 44100, 2000},
    {"flac_s24_mono.flac", "flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 1, 48000, 2000},
    {"caf_alac16.caf", "sndfile", SF_FORMAT_CAF | SF_FORMAT_ALAC_16, 2, 44100, 2000},
    {"w64_s16.w64", "sndfile", SF_FORMAT_W64 | SF_FORMAT_PCM_16, 2, 44100, 500},
    {"rf64_s16.rf64", "sndfile", SF_FORMAT_RF64 | SF_FORMAT_PCM_16, 2, 44100, 500},
    {"au_s16.au", "sndfile", SF_FORMAT_AU | SF_FORMAT_PCM_16, 1, 8000, 500},
    {"au_g723.au", "sndfile", SF_FORMAT_AU | SF_FORMAT_G723_24, 1, 8000, 1000},
    {"ircam_s16.sf", "sndfile", SF_FORMAT_IRCAM | SF_FORMAT_PCM_16, 2, 44100, 500},
    {"nist_s16.nist", "sndfile", SF_FORMAT_NIST | SF_FORMAT_PCM_16, 1, 16000, 500},
    {"voc_u8.voc", "sndfile", SF_FORMAT_VOC | SF_FORMAT_PCM_U8, 1, 22050, 500},
    {"svx_s16.8svx", "sndfile", SF_FORMAT_SVX | SF_FORMAT_PCM_16, 1, 22050, 500},
    {"paf_s16.paf", "sndfile", SF_FORMAT_PAF | SF_FORMAT_PCM_16, 2, 44100, 500},
    {"mat5_s16.mat", "sndfile", SF_FORMAT_MAT5 | SF_FORMAT_PCM_16, 2, 44100, 500},
    {"mat4_double.mat", "sndfile", SF_FORMAT_MAT4 | SF_FORMAT_DOUBLE, 1, 44100, 300},
    {"pvf_s16.pvf", "sndfile", SF_FORMAT_PVF | SF_FORMAT_PCM_16, 1, 8000, 500},
    {"htk_s16.htk", "sndfile", SF_FORMAT_HTK | SF_FORMAT_PCM_16, 1, 16000, 500},
    {"avr_s16.avr", "sndfile", SF_FORMAT_AVR | SF_FORMAT_PCM_16, 2, 44100, 500},
    {"wve_alaw.wve", "sndfile", SF_FORMAT_WVE | SF_FORMAT_ALAW, 1, 8000, 500},
    {"xi_dpcm16.xi", "sndfile", SF_FORMAT_XI | SF_FORMAT_DPCM_16, 1, 44100, 500},
    {"sds_s16.sds", "sndfile", SF_FORMAT_SDS | SF_FORMAT_PCM_16, 1, 44100, 500},
    {"mpc2k_s16.mpc", "sndfile", SF_FORMAT_MPC2K | SF_FORMAT_PCM_16, 2, 44100, 500},
    {"vorbis_stereo.ogg", "vorbisfile", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 2, 44100, 4000},
    {"vorbis_mono.ogg", "vorbisfile", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 1, 22050, 3000},
    {"opus_stereo.opus", "opusfile", SF_FORMAT_OGG | SF_FORMAT_OPUS, 2, 48000, 4000},
    {"opus_mono.opus", "opusfile", SF_FORMAT_OGG | SF_FORMAT_OPUS, 1, 16000, 2000},
    {"mp3_stereo.mp3", "mpg123", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 2, 44100, 4000},
    {"mp3_mono_low.mp3", "mpg123", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 1, 16000, 3000},
};

// Stores one seed in its target's folder and, with also_detect, a second copy under "detect". The
// pair counts as one in written, and only if both writes succeed. A failed write is reported and
// the run goes on with the next seed.
void Put(const fs::path& out, const char* target, const std::string& name, const TBytes& bytes,
         bool also_detect, int& written) {
  fs::create_directories(out / target);
  bool ok = WriteBytes(out / target / name, bytes);
  if (ok && also_detect) {
    fs::create_directories(out / "detect");
    ok = WriteBytes(out / "detect" / name, bytes);
  }
  if (!ok) std::fprintf(stderr, "cannot write seed %s/%s\n", target, name.c_str());
  written += ok ? 1 : 0;
}

void PutDecodingSeeds(const fs::path& out, int& written) {
  // The encoders write to a path, so their seeds pass through this one file, which is overwritten
  // each time and read back into memory. It lies directly in the output folder, which main must
  // have created before.
  fs::path scratch = out / "scratch.tmp";
  for (const TSndfileSeed& seed : kSndfileSeeds) {
    auto signal = audiere_test::MakeSignal(seed.Channels, seed.Frames, seed.Rate, 0.5);
    // Which formats can be written depends on how libsndfile was built, so a refusal skips the
    // seed and does not fail the run.
    if (!audiere_test::WriteWithSndfile(scratch, seed.Format, seed.Channels, seed.Rate, signal)) {
      std::fprintf(stderr, "libsndfile cannot write %s here; skipped\n", seed.Name);
      continue;
    }
    Put(out, seed.Target, seed.Name, ReadBytes(scratch), true, written);
  }
  for (int mode = 0; mode < 3; ++mode) {
    for (int channels = 1; channels <= 2; ++channels) {
      // Speex's narrowband, wideband and ultra-wideband modes run at 8000, 16000 and 32000 Hz. A
      // fifth of a second is then 1600, 3200 or 6400 frames.
      int rate = 8000 << mode;
      auto wide = audiere_test::MakeSignal(channels, rate / 5, rate, 0.5);
      std::vector<std::int16_t> samples(wide.size());
      // The signal uses the full 32-bit range, so the upper half of a sample is its 16-bit value.
      for (std::size_t i = 0; i < wide.size(); ++i)
        samples[i] = static_cast<std::int16_t>(wide[i] >> 16);
      if (!audiere_test::WriteOggSpeex(scratch, mode, channels, samples)) continue;
      Put(out, "speex",
          "speex_mode" + std::to_string(mode) + "_ch" + std::to_string(channels) + ".spx",
          ReadBytes(scratch), true, written);
    }
  }
  for (int bits : {8, 16, 24}) {
    auto signal = audiere_test::MakeSignal(2, 2000, 44100, 0.5);
    // Brings the 32-bit samples down to the range of the chosen depth: a shift by 24 for 8 bits,
    // 16 for 16 bits and 8 for 24 bits. The signal is made anew for each depth, since the shift
    // changes it in place.
    for (auto& v : signal) v >>= 32 - bits;
    if (!audiere_test::WriteOggFlac(scratch, 2, 44100, bits, signal)) continue;
    Put(out, "flac", "ogg_flac_s" + std::to_string(bits) + ".oga", ReadBytes(scratch), true,
        written);
  }
  // A stream with headers but no samples, for the decoder's path where the first read already
  // meets the end.
  if (audiere_test::WriteOggFlac(scratch, 1, 8000, 16, {})) {
    Put(out, "flac", "ogg_flac_empty.oga", ReadBytes(scratch), true, written);
  }
  // Must come after the last use of the scratch file; left behind, it would sit among the corpus
  // folders. The module below is built in memory and does not need it.
  fs::remove(scratch);
  Put(out, "openmpt", "square.mod", audiere_test::MakeModule(), true, written);
}

// Three bytes of shape (channels - 1, block size little-endian) before the data, as the
// compressor targets read them.
TBytes Shaped(int channels, int block_bytes) {
  // The inverse of TakeLayout, which adds 1 to the channel byte: 2 channels of 2048 bytes become
  // 01 00 08. TakeLayout reduces the size modulo 4352, so only smaller block sizes come back
  // unchanged.
  return {static_cast<std::uint8_t>(channels - 1), static_cast<std::uint8_t>(block_bytes & 0xff),
          static_cast<std::uint8_t>(block_bytes >> 8)};
}

void PutCompressorSeeds(const fs::path& out, int& written) {
  // Pairs of channels and block bytes, the reverse of MakeIMABlockLayout's argument order. Blocks
  // of at most 96 bytes reach the search encoder in the encode target; the 512 and 2048 byte ones
  // exercise only its greedy encoder.
  const int shapes[][2] = {{2, 2048}, {1, 2048}, {1, 36}, {2, 96},
                           {1, 96},   {8, 512},  {8, 64}, {6, 96}};
  for (const auto& shape : shapes) {
    imamgr::TIMABlockLayout layout;
    if (!imamgr::MakeIMABlockLayout(shape[1], shape[0], layout)) continue;
    // For 2 channels of 2048 bytes a block holds 2041 frames, which gives 4089. The smallest
    // layouts here hold 9 frames, so 7 extra never fill a third block.
    int frames = layout.FramesPerBlock * 2 + 7;  // two blocks and a partial one
    auto signal = audiere_test::MakeSignal(shape[0], frames, 22050, 0.7);
    std::vector<std::int16_t> samples(signal.size());
    for (std::size_t i = 0; i < signal.size(); ++i)
      samples[i] = static_cast<std::int16_t>(signal[i] >> 16);
    std::string name = std::to_string(shape[0]) + "ch_" + std::to_string(shape[1]);

    TBytes encode_seed = Shaped(shape[0], shape[1]);
    // Low byte first, as the encode target puts its samples together.
    for (std::int16_t s : samples) {
      encode_seed.push_back(static_cast<std::uint8_t>(s & 0xff));
      encode_seed.push_back(static_cast<std::uint8_t>((s >> 8) & 0xff));
    }
    Put(out, "ima_encode", name + ".pcm", encode_seed, false, written);

    TBytes decode_seed = Shaped(shape[0], shape[1]);
    imamgr::TIMAEncoderScratch scratch;
    TBytes block(static_cast<std::size_t>(layout.BlockBytes));
    std::size_t per_block = static_cast<std::size_t>(layout.SamplesPerBlock());
    // Only whole blocks are encoded, because the encoder reads a full block of samples. The 7
    // frames at the end are left out, so the loop runs twice.
    for (std::size_t at = 0; at + per_block <= samples.size(); at += per_block) {
      imamgr::EncodeIMABlock(layout, samples.data() + at, block.data(), scratch);
      decode_seed.insert(decode_seed.end(), block.begin(), block.end());
    }
    // block still holds the second encoded block; its first half is added as a truncated tail.
    // With 2048-byte blocks the seed is 3 + 2 * 2048 + 1024 = 5123 bytes.
    decode_seed.insert(decode_seed.end(), block.begin(), block.begin() + block.size() / 2);
    Put(out, "ima_decode", name + ".ima", decode_seed, false, written);
  }
}

// A command line seed is a 32-byte table followed by the text. The table has one bit per byte
// value, set where that byte begins a two-byte character.
void PutTextSeeds(const fs::path& out, int& written) {
  TBytes no_lead(32, 0);
  TBytes sjis_lead(32, 0);  // 0x81..0x9F and 0xE0..0xFC, as in code page 932
  for (int b = 0; b < 256; ++b) {
    // Byte b is bit b % 8 of table byte b / 8: 0x81 (129) is bit 1 of byte 16.
    if ((b >= 0x81 && b <= 0x9f) || (b >= 0xe0 && b <= 0xfc)) sjis_lead[b / 8] |= 1 << (b % 8);
  }
  // The last line has two-byte characters whose second byte is 0x5c, the backslash. With the empty
  // table the same bytes read as single characters and a real backslash, so quoting and path rules
  // see different text.
  const char* lines[] = {
      "xapack.exe out.xa in.wav",
      "\"C:\\Program Files\\xapack.exe\" \"my out.xa\" \"in 0.wav\" in1.ogg /compress /parallel",
      "xapack \"\" out.xa \"\"\"\" -COMPRESS /bogus a b c d",
      "x \x83\x5c.xa \"\x95\x5c \x83\x5c\".wav\t/compress\x01",
  };
  int n = 0;
  for (const char* line : lines) {
    // Pairing the 4 lines with both tables gives line0.txt to line7.txt, the even numbers with the
    // empty table.
    for (const TBytes* table : {&no_lead, &sjis_lead}) {
      TBytes seed(*table);
      seed.insert(seed.end(), line, line + std::char_traits<char>::length(line));
      Put(out, "command_line", "line" + std::to_string(n++) + ".txt", seed, false, written);
    }
  }
  // The library's own list is a well-formed example; the strings below add empty entries, missing
  // colons and repeated separators.
  std::string formats = AdrGetSupportedFileFormats();
  Put(out, "format_list", "library.txt", TBytes(formats.begin(), formats.end()), false, written);
  const char* odd[] = {"A:a;B;;:c,,d;", "only,extensions", ";;;", "D:x:y,z"};
  for (std::size_t i = 0; i < std::size(odd); ++i) {
    std::string text = odd[i];
    Put(out, "format_list", "odd" + std::to_string(i) + ".txt", TBytes(text.begin(), text.end()),
        false, written);
  }
}

// Sound XA files of both forms and every damaged one of the reader's tests.
void PutXASeeds(const fs::path& out, int& written) {
  Put(out, "xa_reader", "raw_pair.xa", xa_files::SoundRawPair(), false, written);
  Put(out, "xa_reader", "compressed_pair.xa", xa_files::SoundCompressedPair(), false, written);
  // The damaged file's name becomes the seed's file name, so two entries with one name would leave
  // a single file.
  for (const xa_files::TDamaged& damaged : xa_files::DamagedFiles()) {
    Put(out, "xa_reader", damaged.Name + ".xa", damaged.Bytes, false, written);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_fuzz_seeds OUTPUT_DIR\n");
    return 2;
  }
  fs::path out = argv[1];
  std::error_code error;
  // The error_code overload reports failure without throwing, and a folder that already exists is
  // not an error, so the program can be run again over an old corpus.
  fs::create_directories(out, error);
  if (error) {
    std::fprintf(stderr, "cannot create %s\n", argv[1]);
    return 1;
  }
  int written = 0;
  // The four steps share only the output folder and the counter.
  PutDecodingSeeds(out, written);
  PutCompressorSeeds(out, written);
  PutTextSeeds(out, written);
  PutXASeeds(out, written);
  std::printf("%d seeds in %s\n", written, argv[1]);
  // Skipped or failed seeds do not fail the run as long as one was written; 2 is kept for wrong
  // usage.
  return written > 0 ? 0 : 1;
}
