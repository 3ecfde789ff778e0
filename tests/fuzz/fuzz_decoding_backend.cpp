// One decoding backend on arbitrary file contents, reached directly so that its own code is
// fuzzed rather than the probes of the backends before it. XAPACK_FUZZ_BACKEND names the
// backend's open function.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "backends.h"
#include "byte_stream.h"
#include "files.h"
#include "fuzz_decoding_check.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  xapack_fuzz::CaptureStandardOutput();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1 << 24) return 0;
  std::unique_ptr<adr_impl::TByteStream> stream =
      adr_impl::WrapFile(adr_impl::CreateMemoryFile(data, static_cast<std::int32_t>(size)));
  if (!stream || !stream->Seek(0, SEEK_SET)) return 0;
  adr::SampleSource* source = adr_impl::XAPACK_FUZZ_BACKEND(stream);
  // A backend that fails must leave the stream to the next one.
  if (!source && !stream) xapack_fuzz::Fail("a failed open kept the stream", 0, 0);
  xapack_fuzz::CheckSource(source);
  xapack_fuzz::CheckNothingPrinted();
  return 0;
}
