// Bench driver: compresses a 16-bit WAV through libIMAMgr.so the way the tool's compression
// stage does (one load, one compress, 2048-byte blocks) and writes an XA file, so that the
// library can be measured before, and beside, the tool itself. Prints the encoding time and the
// memory the library used beyond the input.
//   ima_compress_wav in.wav out.xa
#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "imamgr_abi.h"

namespace {

long PeakResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

void PutLE32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s in.wav out.xa\n", argv[0]);
    return 2;
  }
  SF_INFO info{};
  SNDFILE* in = sf_open(argv[1], SFM_READ, &info);
  if (in == nullptr || info.channels != 2) {
    std::fprintf(stderr, "cannot read %s as stereo\n", argv[1]);
    return 1;
  }
  std::vector<std::int16_t> samples(static_cast<std::size_t>(info.frames) * 2);
  sf_readf_short(in, samples.data(), info.frames);
  sf_close(in);

  const std::int32_t h = GetIMAManager(2048, 0, 2, &kIMAManagerGuid);
  if (h < 0) {
    std::fprintf(stderr, "GetIMAManager: %d\n", h);
    return 1;
  }
  const std::int32_t b = IMAGetDecompSizeBySize(h, 2048);
  samples.resize(samples.size() / static_cast<std::size_t>(b) * static_cast<std::size_t>(b));
  const std::size_t pcm_bytes = samples.size() * 2;
  // Like the tool: the compressed bytes go over the caller's own sample buffer, so what the peak
  // grows by is the library's.
  const long before_kib = PeakResidentKiB();
  const auto start = std::chrono::steady_clock::now();
  IMALoadSamples(h, samples.empty() ? nullptr : samples.data(),
                 static_cast<std::int32_t>(samples.size()));
  const std::int32_t size = IMAGetCompressedSize(h);
  auto* bytes = reinterpret_cast<std::uint8_t*>(samples.data());
  IMACompress(h, bytes);
  IMAUnloadSamples(h);
  ReleaseIMAManager(h);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const long after_kib = PeakResidentKiB();
  std::vector<std::uint8_t> file(2048 + static_cast<std::size_t>(size));
  std::copy(bytes, bytes + size, file.begin() + 2048);

  const auto n = static_cast<std::int32_t>(static_cast<double>(info.samplerate) / (b / 2) + 0.5);
  const std::uint32_t header[10] = {0x92783465u,
                                    2,
                                    static_cast<std::uint32_t>(n * (b / 2)),
                                    1,
                                    2048,
                                    0,
                                    static_cast<std::uint32_t>(size),
                                    0,
                                    static_cast<std::uint32_t>(n * 8192),
                                    2048};
  for (int i = 0; i < 10; ++i) PutLE32(file.data() + 4 * i, header[i]);
  std::FILE* out = std::fopen(argv[2], "wb");
  if (out == nullptr || std::fwrite(file.data(), 1, file.size(), out) != file.size() ||
      std::fclose(out) != 0) {
    std::fprintf(stderr, "cannot write %s\n", argv[2]);
    return 1;
  }
  std::printf("encode_seconds %.4f library_peak_kib %ld pcm_kib %zu\n", seconds,
              after_kib - before_kib, pcm_bytes / 1024);
  return 0;
}
