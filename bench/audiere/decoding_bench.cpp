// Decoding 10 minutes of music through libaudiere.so against the backend library called
// directly on the same file: open, learn the length, decode everything into one buffer, the
// way the tool reads a track. Inputs come from scripts/make-audio-fixtures.sh; the folder is
// AUDIERE_BENCH_AUDIO_DIR, or the environment variable of that name.
#include <benchmark/benchmark.h>
#include <mpg123.h>
#include <sndfile.h>
#include <vorbis/vorbisfile.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "audiere_abi.h"

namespace {

// The environment variable wins over the folder compiled in, so another set of fixtures can be
// measured without a rebuild.
std::string AudioPath(const char* name) {
  const char* dir = std::getenv("AUDIERE_BENCH_AUDIO_DIR");
  return std::string(dir ? dir : AUDIERE_BENCH_AUDIO_DIR) + "/" + name;
}

// 16-bit stereo frames: 4 bytes each.
std::vector<std::int16_t>& Buffer(std::size_t frames) {
  // Shared by all the benchmarks here and kept between iterations, so the cost of allocating and
  // zeroing it does not recur in each timed pass.
  static std::vector<std::int16_t> buffer;
  // The vector counts samples, not frames: 1000 stereo frames need 2000 elements. It only grows,
  // so after a longer track its size says nothing about the current one; callers keep their own
  // count.
  if (buffer.size() < frames * 2) buffer.resize(frames * 2);
  return buffer;
}

// The count comes from the last iteration, which stands for all of them as each decodes the same
// file. Items are frames, so the reported rate is frames per second.
void Report(benchmark::State& state, std::int64_t frames) {
  state.counters["frames"] = static_cast<double>(frames);
  state.SetItemsProcessed(state.iterations() * frames);
}

void ThroughLibrary(benchmark::State& state, const char* name) {
  std::string path = AudioPath(name);
  std::int64_t frames = 0;
  for (auto _ : state) {
    adr::SampleSource* source = AdrOpenSampleSource(path.c_str(), adr::FF_AUTODETECT);
    // After SkipWithError the function has to leave the loop itself; returning also passes over
    // Report, so a failed open gives no figures.
    if (!source) {
      state.SkipWithError("cannot open the input; run scripts/make-audio-fixtures.sh");
      return;
    }
    // The source arrives without a reference of the caller's. This one makes the unref() below the
    // last, which frees the source and keeps the iterations from piling up open decoders.
    source->ref();
    std::int32_t length = source->getLength();
    auto& buffer = Buffer(static_cast<std::size_t>(length));
    // One call asks for the whole track; the result counts only frames really decoded, so damaged
    // stretches filled with silence lower it.
    frames = source->read(length, buffer.data());
    benchmark::DoNotOptimize(buffer.data());
    source->unref();
  }
  Report(state, frames);
}

void DirectSndfile(benchmark::State& state, const char* name) {
  std::string path = AudioPath(name);
  std::int64_t frames = 0;
  for (auto _ : state) {
    // libsndfile wants the format field zero when it opens a file for reading, hence the braces.
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) {
      state.SkipWithError("cannot open the input");
      return;
    }
    auto& buffer = Buffer(static_cast<std::size_t>(info.frames));
    // The readf form counts frames, not single samples, and converts to 16 bits whatever the file
    // stores.
    frames = sf_readf_short(file, buffer.data(), info.frames);
    benchmark::DoNotOptimize(buffer.data());
    sf_close(file);
  }
  Report(state, frames);
}

void DirectVorbisfile(benchmark::State& state, const char* name) {
  std::string path = AudioPath(name);
  std::int64_t frames = 0;
  for (auto _ : state) {
    OggVorbis_File file;
    if (ov_fopen(path.c_str(), &file) != 0) {
      state.SkipWithError("cannot open the input");
      return;
    }
    // A link of -1 asks for the total over all links of the stream, not just one.
    std::int64_t total = ov_pcm_total(&file, -1);
    auto& buffer = Buffer(static_cast<std::size_t>(total));
    char* out = reinterpret_cast<char*>(buffer.data());
    // Four bytes hold one 16-bit stereo frame, so 1000 frames make 4000 bytes; the loop below
    // counts in bytes because ov_read does.
    std::int64_t bytes = total * 4, done = 0;
    int link = 0;
    while (done < bytes) {
      // ov_read hands out a small piece per call, however much room it is offered, so it has to be
      // repeated. The cap of 1 << 20 keeps the length within int. The last numbers ask for
      // little-endian, 2-byte, signed samples.
      long got =
          ov_read(&file, out + done,
                  static_cast<int>(std::min<std::int64_t>(bytes - done, 1 << 20)), 0, 2, 1, &link);
      // Zero is the end of the stream and a negative value an error; either one stops the loop,
      // and the frames are counted from what arrived.
      if (got <= 0) break;
      done += got;
    }
    frames = done / 4;
    benchmark::DoNotOptimize(buffer.data());
    // This also closes the file that ov_fopen opened.
    ov_clear(&file);
  }
  Report(state, frames);
}

void DirectMpg123(benchmark::State& state, const char* name) {
  std::string path = AudioPath(name);
  std::int64_t frames = 0;
  for (auto _ : state) {
    mpg123_handle* handle = mpg123_new(nullptr, nullptr);
    // Flags have to be set before the open. Gapless decoding trims the encoder's delay and
    // padding, so that both the length and the output leave them out.
    mpg123_param(handle, MPG123_ADD_FLAGS, MPG123_GAPLESS | MPG123_QUIET, 0.0);
    long rate = 0;
    int channels = 0, encoding = 0;
    if (mpg123_open(handle, path.c_str()) != MPG123_OK ||
        mpg123_getformat(handle, &rate, &channels, &encoding) != MPG123_OK) {
      // The handle exists before the open is tried, so this early return has to free it.
      mpg123_delete(handle);
      state.SkipWithError("cannot open the input");
      return;
    }
    // The exact length needs the scan; a direct caller that wants it pays for it too.
    mpg123_scan(handle);
    // Asked for after the scan, since before it the length may be only an estimate.
    off_t total = mpg123_length(handle);
    auto& buffer = Buffer(static_cast<std::size_t>(total));
    auto* out = reinterpret_cast<unsigned char*>(buffer.data());
    std::size_t bytes = static_cast<std::size_t>(total) * 4, done = 0;
    while (done < bytes) {
      std::size_t got = 0;
      int result = mpg123_read(handle, out + done, bytes - done, &got);
      // Added before the result is tested, because a call that reports the end may still have
      // delivered bytes.
      done += got;
      // A new-format result is a notice and not a failure, so reading goes on; anything else but
      // OK, the end included, stops it.
      if (result != MPG123_OK && result != MPG123_NEW_FORMAT) break;
    }
    frames = static_cast<std::int64_t>(done / 4);
    benchmark::DoNotOptimize(buffer.data());
    mpg123_close(handle);
    mpg123_delete(handle);
  }
  Report(state, frames);
}

// Pairs side by side, so that each ratio compares two runs of the same moment.
BENCHMARK_CAPTURE(ThroughLibrary, wav, "music.wav")->Unit(benchmark::kMillisecond);
// The second argument is only a label: this run is listed as DirectSndfile/wav.
BENCHMARK_CAPTURE(DirectSndfile, wav, "music.wav")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ThroughLibrary, flac, "music.flac")->Unit(benchmark::kMillisecond);
// libsndfile reads FLAC as well, so the same direct function serves both formats.
BENCHMARK_CAPTURE(DirectSndfile, flac, "music.flac")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ThroughLibrary, vorbis, "music.ogg")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DirectVorbisfile, vorbis, "music.ogg")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ThroughLibrary, mp3, "music.mp3")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DirectMpg123, mp3, "music.mp3")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
