// The decoding library as the tool uses it: detection over every backend, from a file in
// memory and from the same bytes on disk. Both paths must agree on what they open.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "audiere_abi.h"
#include "fuzz_decoding_check.h"

namespace {

// The static is built on the first call and reused, so the write, the open and the unlink all name
// the same file. The process id keeps fuzzers running side by side off each other's copy, and an
// unset or empty TMPDIR falls back to /tmp.
const std::string& DiskPath() {
  static const std::string path = [] {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/xapack-fuzz-detect-" +
           std::to_string(getpid());
  }();
  return path;
}

bool WriteDiskCopy(const std::uint8_t* data, std::size_t size) {
  std::FILE* out = std::fopen(DiskPath().c_str(), "wb");
  if (!out) return false;
  bool ok = std::fwrite(data, 1, size, out) == size;
  // fclose comes first in the condition so that the file is closed even after a short write. It
  // also flushes, so a full disk may show up only here.
  return std::fclose(out) == 0 && ok;
}

// The zeros stand for a source that did not open, so two failed opens compare equal.
struct TShape {
  std::int32_t Channels = 0, Rate = 0, Format = 0, Length = 0;
};

TShape ShapeOf(adr::SampleSource* source) {
  TShape shape;
  if (!source) return shape;
  source->getFormat(&shape.Channels, &shape.Rate, &shape.Format);
  shape.Length = source->getLength();
  return shape;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  xapack_fuzz::CaptureStandardOutput();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1 << 24) return 0;
  adr::File* file = AdrCreateMemoryFile(size ? data : nullptr, static_cast<std::int32_t>(size));
  if (!file) return 0;
  adr::SampleSource* from_memory = AdrOpenSampleSourceFromFile(file, adr::FF_AUTODETECT);
  // The shape has to be taken before CheckSource, which gives the reference back; afterwards
  // from_memory serves only for the comparison with null.
  TShape memory_shape = ShapeOf(from_memory);
  xapack_fuzz::CheckSource(from_memory);

  if (!WriteDiskCopy(data, size)) return 0;
  adr::SampleSource* from_disk = AdrOpenSampleSource(DiskPath().c_str(), adr::FF_AUTODETECT);
  TShape disk_shape = ShapeOf(from_disk);
  if ((from_memory != nullptr) != (from_disk != nullptr)) {
    xapack_fuzz::Fail("memory and disk open alike", from_memory != nullptr, from_disk != nullptr);
  }
  if (memory_shape.Channels != disk_shape.Channels || memory_shape.Rate != disk_shape.Rate ||
      memory_shape.Format != disk_shape.Format || memory_shape.Length != disk_shape.Length) {
    xapack_fuzz::Fail("memory and disk lengths", memory_shape.Length, disk_shape.Length);
  }
  xapack_fuzz::CheckSource(from_disk);
  unlink(DiskPath().c_str());
  // Checked after both paths, so that it covers what either of them printed.
  xapack_fuzz::CheckNothingPrinted();
  return 0;
}
