// libopenmpt: MOD, S3M, XM, IT and the other module formats it opens, rendered to 16-bit stereo
// at 44100 Hz, subsong 0 played once, without dither so that every render is the same. The
// length is what a render delivers, counted at open: libopenmpt's duration figure is off by
// hundreds of frames.
#include <libopenmpt/libopenmpt.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "backends.h"
#include "decoded_source.h"

namespace adr_impl {
namespace {

constexpr std::int32_t kRate = 44100;

// The stream as libopenmpt reads it while it loads a module. libopenmpt takes a failed seek or
// a short read for the end of a cut file and loads what it got; but a seek that fails, or a
// read that ends short before the end of the stream, is a failed read (a disk error), and the
// module loaded would not be the file's.
struct TModuleReader {
  TByteStream& Stream;
  std::int64_t Size;
  bool Failed = false;
};

size_t CbRead(void* user, void* dst, size_t bytes) {
  auto* reader = static_cast<TModuleReader*>(user);
  const std::size_t got = reader->Stream.Read(dst, bytes);
  if (got < bytes && reader->Stream.Tell() < reader->Size) reader->Failed = true;
  return got;
}
int CbSeek(void* user, int64_t offset, int whence) {
  auto* reader = static_cast<TModuleReader*>(user);
  if (reader->Stream.Seek(offset, whence)) return 0;
  reader->Failed = true;
  return -1;
}
int64_t CbTell(void* user) {
  auto* reader = static_cast<TModuleReader*>(user);
  const std::int64_t at = reader->Stream.Tell();
  if (at < 0) reader->Failed = true;
  return at;
}

// A fresh module at its start, or null. libopenmpt logs to stderr unless told otherwise. It
// reads the stream only while it loads. libopenmpt catches its own exhausted memory and says so
// only in its error code: *out_of_memory, where given, is set then.
openmpt_module* CreateModule(TByteStream& stream, bool* out_of_memory = nullptr) {
  TModuleReader reader{stream, stream.Size()};
  if (reader.Size <= 0 || !stream.Seek(0, SEEK_SET)) return nullptr;
  const openmpt_module_initial_ctl ctls[] = {
      {"play.at_end", "stop"}, {"dither", "0"}, {nullptr, nullptr}};
  int error = OPENMPT_ERROR_OK;
  openmpt_module* mod =
      openmpt_module_create2({CbRead, CbSeek, CbTell}, &reader, openmpt_log_func_silent, nullptr,
                             openmpt_error_func_ignore, nullptr, &error, nullptr, ctls);
  if (out_of_memory) *out_of_memory = !mod && error == OPENMPT_ERROR_OUT_OF_MEMORY;
  if (mod && reader.Failed) {
    openmpt_module_destroy(mod);
    return nullptr;
  }
  // Subsong 0 exists in every module, and any repeat count is taken.
  if (mod) {
    openmpt_module_select_subsong(mod, 0);
    openmpt_module_set_repeat_count(mod, 0);
  }
  return mod;
}

struct TModuleDestroy {
  void operator()(openmpt_module* mod) const { openmpt_module_destroy(mod); }
};

class TModuleSource final : public TDecodedSource {
 public:
  TModuleSource(TByteStream* stream, openmpt_module* mod)
      : TDecodedSource(2, kRate, adr::SF_S16), Stream(stream), Module(mod) {}
  ~TModuleSource() override {
    if (Module) openmpt_module_destroy(Module);
  }

  bool Prepare() {
    // The estimate is close; the margin only stops a runaway render. (A NaN estimate gives 0.)
    double seconds = std::max(0.0, openmpt_module_get_duration_seconds(Module));
    double cap = std::min((seconds + 10.0) * kRate,
                          static_cast<double>(std::numeric_limits<std::int32_t>::max()));
    return CountLengthByDecoding(static_cast<std::int64_t>(cap)) && getLength() > 0;
  }

 protected:
  std::int32_t DecodeFrames(std::int32_t frames, void* out) override {
    // (Never without a module: a failed rewind ends the source before it decodes again.)
    return static_cast<std::int32_t>(openmpt_module_read_interleaved_stereo(
        Module, kRate, static_cast<size_t>(frames), static_cast<int16_t*>(out)));
  }
  // Seeking by time in a module is not frame exact, so going back means loading it anew.
  bool RewindDecoder() override {
    if (Module) openmpt_module_destroy(Module);
    Module = CreateModule(*Stream, &OutOfMemory);
    return Module != nullptr;
  }

 public:
  // The last load ran out of memory (Prepare loads the module again after counting).
  bool OutOfMemory = false;

 private:
  TByteStream* Stream;  // owned by the base once the source is handed out
  openmpt_module* Module;
};

// Whether the stream starts as a module does; throws std::bad_alloc where libopenmpt ran out of
// memory (it catches its own), so that the open says so.
bool ProbeHeader(TByteStream& stream) {
  // The stream is at its start, as every backend is called, and Size keeps the position.
  std::int64_t size = stream.Size();
  if (size <= 0) return false;
  std::vector<unsigned char> head(openmpt_probe_file_header_get_recommended_size());
  std::size_t got = stream.Read(head.data(), head.size());
  stream.Seek(0, SEEK_SET);
  int error = OPENMPT_ERROR_OK;
  int result = openmpt_probe_file_header(
      OPENMPT_PROBE_FILE_HEADER_FLAGS_DEFAULT, head.data(), got, static_cast<uint64_t>(size),
      openmpt_log_func_silent, nullptr, openmpt_error_func_ignore, nullptr, &error, nullptr);
  if (result == OPENMPT_PROBE_FILE_HEADER_RESULT_ERROR && error == OPENMPT_ERROR_OUT_OF_MEMORY)
    throw std::bad_alloc();
  return result == OPENMPT_PROBE_FILE_HEADER_RESULT_SUCCESS;
}

}  // namespace

adr::SampleSource* OpenOpenmptSource(std::unique_ptr<TByteStream>& stream) {
  if (!ProbeHeader(*stream)) return nullptr;
  bool out_of_memory = false;
  std::unique_ptr<openmpt_module, TModuleDestroy> mod(CreateModule(*stream, &out_of_memory));
  if (out_of_memory) throw std::bad_alloc();
  if (!mod) return nullptr;
  TPreparedSource<TModuleSource> source(new TModuleSource(stream.get(), mod.get()));
  mod.release();  // the source's now
  if (!source->Prepare()) {
    if (source->OutOfMemory) throw std::bad_alloc();
    return nullptr;
  }
  source->AdoptStream(stream);
  return source.release();
}

}  // namespace adr_impl
