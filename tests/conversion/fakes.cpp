/*
 * Stands in for the audio decoder and the IMA compressor by putting plain functions into the
 * global bindings Audiere and IMAHeader, so that code calling through them runs against scripted
 * answers. Nearly every fake call appends a line to one shared event log, from which a test reads
 * the order and arguments of calls. Samples handed to the fake loader stay in a file-level buffer
 * that the size and compress calls then work from, so loading has to come first. A separate
 * capture class redirects descriptor 1 to a temporary file and gives back what was written there.
 */
#include "fakes.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "common/audiere_binding.h"
#include "common/console.h"
#include "common/ima_binding.h"

namespace fakes {

namespace {

// The map is a copy but the sources are not: they belong to the test and must outlive every open
// that can return them.
std::map<std::string, FakeSource*> Sources;
std::string FormatsText;
TFakeCompressor Compressor;
std::vector<std::int16_t> Loaded;

// A name that was not installed yields null, which is how a test plays a file that cannot be
// opened; the attempt is logged either way.
adr::SampleSource* ADR_CALL OpenSource(const char* name, std::int32_t file_format) {
  Events().push_back("open " + std::string(name) + " " + std::to_string(file_format));
  auto found = Sources.find(name);
  return found == Sources.end() ? nullptr : found->second;
}

std::int32_t ADR_CALL SampleSize(std::int32_t format) {
  switch (format) {
    case adr::SF_U8:
      return 1;
    case adr::SF_S16:
      return 2;
    case adr::SF_S24:
      return 3;
    case adr::SF_S32:
    case adr::SF_F32:
      return 4;
    case adr::SF_F64:
      return 8;
    default:
      return 0;
  }
}

const char* ADR_CALL SupportedFormats() {
  return FormatsText.c_str();
}

std::string Handle(std::int32_t handle) {
  return std::to_string(handle);
}

std::int32_t IMA_CALL GetManager(std::int32_t block_size, std::int32_t flags, std::int32_t channels,
                                 const void* guid) {
  // Compares the GUID's bytes, not its address, so a caller may pass its own copy.
  bool guid_ok = guid != nullptr && std::memcmp(guid, &kIMAManagerGuid, sizeof(IMAGuid)) == 0;
  Events().push_back("GetIMAManager " + std::to_string(block_size) + " " + std::to_string(flags) +
                     " " + std::to_string(channels) + (guid_ok ? " guid" : " bad-guid"));
  return Compressor.HandleResult;
}

std::int32_t IMA_CALL DecompSizeBySize(std::int32_t handle, std::int32_t size) {
  Events().push_back("IMAGetDecompSizeBySize " + Handle(handle) + " " + std::to_string(size));
  return Compressor.SamplesPerBlock;
}

std::int32_t IMA_CALL LoadSamples(std::int32_t handle, const std::int16_t* samples,
                                  std::int32_t count) {
  Events().push_back("IMALoadSamples " + Handle(handle) + (samples ? " data " : " null ") +
                     std::to_string(count));
  // A failed load also drops earlier samples, so a later size query counts no blocks from them.
  if (Compressor.LoadResult < 0) {
    Loaded.clear();
    return Compressor.LoadResult;
  }
  // A null pointer loads nothing, whatever the count says.
  Loaded.assign(samples, samples + (samples ? count : 0));
  return Compressor.LoadResult;
}

// The division drops an incomplete last block: 25 samples at 10 per block give 2. SamplesPerBlock
// must not be zero.
std::int32_t WholeBlocks() {
  return static_cast<std::int32_t>(Loaded.size()) / Compressor.SamplesPerBlock;
}

std::int32_t IMA_CALL CompressedSize(std::int32_t handle) {
  Events().push_back("IMAGetCompressedSize " + Handle(handle));
  // Zero or more replaces the computed size; a negative value means compute it.
  if (Compressor.CompressedSizeOverride >= 0) return Compressor.CompressedSizeOverride;
  return WholeBlocks() * kFakeBlockBytes;
}

std::int32_t IMA_CALL Compress(std::int32_t handle, std::uint8_t* out) {
  Events().push_back("IMACompress " + Handle(handle) + (out ? " data" : " null"));
  if (Compressor.CompressResult < 0) return Compressor.CompressResult;
  std::int32_t size = CompressedSize(handle);
  // CompressedSize logged an event of its own; removing it leaves one line in the log for this
  // call.
  Events().pop_back();
  const std::int32_t per_block = Compressor.SamplesPerBlock;
  for (std::int32_t i = 0; i < size; ++i) {
    std::int32_t block = i / kFakeBlockBytes;
    std::int32_t within = i % kFakeBlockBytes;
    std::size_t sample = static_cast<std::size_t>(block) * static_cast<std::size_t>(per_block) +
                         static_cast<std::size_t>(within);
    // Each block starts with the low bytes of its own samples and is padded with 0xEE. At 10
    // samples per block, byte 3 of block 1 comes from sample 13. The bounds check matters when the
    // size override asks for more blocks than were loaded.
    out[i] = within < per_block && sample < Loaded.size()
                 ? static_cast<std::uint8_t>(Loaded[sample])
                 : 0xEE;
  }
  return Compressor.CompressResult;
}

std::int32_t IMA_CALL UnloadSamples(std::int32_t handle) {
  Events().push_back("IMAUnloadSamples " + Handle(handle));
  Loaded.clear();
  return 0;
}

std::int32_t IMA_CALL ReleaseManager(std::int32_t handle) {
  Events().push_back("ReleaseIMAManager " + Handle(handle));
  return 0;
}

}  // namespace

std::vector<std::string>& Events() {
  static std::vector<std::string> events;
  return events;
}

std::vector<std::string> Releases() {
  std::vector<std::string> releases;
  for (const std::string& event : Events()) {
    if (event.starts_with("unref")) releases.push_back(event);
  }
  return releases;
}

FakeSource::FakeSource(std::string name, std::int32_t channels, std::int32_t rate,
                       std::int32_t format, std::int32_t length,
                       std::vector<std::uint8_t> delivered)
    : name_(std::move(name)),
      channels_(channels),
      rate_(rate),
      format_(format),
      length_(length),
      delivered_(std::move(delivered)) {}

void ADR_CALL FakeSource::ref() {
  ++References;
  ++RefCalls;
  Events().push_back("ref " + name_);
}

// Only counts and never deletes, so a test can still inspect the source after its last release.
void ADR_CALL FakeSource::unref() {
  --References;
  ++UnrefCalls;
  Events().push_back("unref " + name_);
}

void ADR_CALL FakeSource::getFormat(std::int32_t* channel_count, std::int32_t* sample_rate,
                                    std::int32_t* sample_format) {
  *channel_count = channels_;
  *sample_rate = rate_;
  *sample_format = format_;
}

// Keeps no position: each call copies from the start of the delivered bytes. The result counts
// whole frames, so 10 bytes of 16-bit stereo asked for as 5 frames return 2. The format must be
// one SampleSize knows, since a frame size of zero would be a divisor.
std::int32_t ADR_CALL FakeSource::read(std::int32_t frame_count, void* buffer) {
  ++ReadCalls;
  LastReadCount = frame_count;
  Events().push_back("read " + name_ + " " + std::to_string(frame_count));
  std::size_t frame_bytes = static_cast<std::size_t>(channels_ * SampleSize(format_));
  std::size_t bytes =
      std::min(delivered_.size(), static_cast<std::size_t>(frame_count) * frame_bytes);
  if (bytes > 0) std::memcpy(buffer, delivered_.data(), bytes);
  return static_cast<std::int32_t>(bytes / frame_bytes);
}

void InstallFakeAudiere(const std::map<std::string, FakeSource*>& sources,
                        const char* formats_text) {
  Sources = sources;
  FormatsText = formats_text;
  Audiere.AdrOpenSampleSource = OpenSource;
  Audiere.AdrGetSampleSize = SampleSize;
  Audiere.AdrGetSupportedFileFormats = SupportedFormats;
}

void InstallFakeCompressor(const TFakeCompressor& compressor) {
  Compressor = compressor;
  IMAHeader.GetIMAManager = GetManager;
  IMAHeader.IMAGetDecompSizeBySize = DecompSizeBySize;
  IMAHeader.IMALoadSamples = LoadSamples;
  IMAHeader.IMAGetCompressedSize = CompressedSize;
  IMAHeader.IMACompress = Compress;
  IMAHeader.IMAUnloadSamples = UnloadSamples;
  IMAHeader.ReleaseIMAManager = ReleaseManager;
}

// The bindings return to their default state, while the compressor settings and the formats text
// stay until the next install.
void Reset() {
  Events().clear();
  Sources.clear();
  Loaded.clear();
  Audiere = TAudiereBinding{};
  IMAHeader = TIMABinding{};
}

StdoutCapture::StdoutCapture() {
  // Sends out text buffered earlier, which would otherwise end up in the capture.
  std::fflush(stdout);
  // A file that goes away by itself; descriptor 1 is pointed at it (on Windows, dup2 of a
  // standard descriptor also sets the standard handle that the console writes to).
  std::FILE* file = std::tmpfile();
  if (file == nullptr) throw std::runtime_error("tmpfile failed");
  // The duplicate keeps the temporary file open after fclose closes the original descriptor.
  file_ = dup(fileno(file));
  std::fclose(file);
  if (file_ < 0) throw std::runtime_error("dup failed");
  saved_ = dup(1);
  dup2(file_, 1);
}

StdoutCapture::~StdoutCapture() {
  Stop();
}

std::string StdoutCapture::Stop() {
  // A negative saved_ marks a finished capture, so the destructor can follow an explicit call, and
  // a second call returns empty text.
  if (saved_ < 0) return {};
  FinishConsole();  // passes on what the console still buffers
  dup2(saved_, 1);
  close(saved_);
  saved_ = -1;
  std::string text;
  char chunk[4096];
  // Writing through descriptor 1 moved the offset that both descriptors share, so reading has to
  // start by rewinding.
  lseek(file_, 0, SEEK_SET);
  for (ssize_t got; (got = ::read(file_, chunk, sizeof chunk)) > 0;) {
    text.append(chunk, static_cast<std::size_t>(got));
  }
  close(file_);
  file_ = -1;
  return text;
}

}  // namespace fakes
