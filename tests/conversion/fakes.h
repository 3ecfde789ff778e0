// Stand-ins for the two libraries, put into the binding slots, that record every call made to
// them; and a capture of what the tool writes to standard output.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "audiere_abi.h"

namespace fakes {

// Every call to a fake, in order, as short texts such as "ref in0" or "IMACompress".
std::vector<std::string>& Events();
// The release events ("unref <name>") among them, in order.
std::vector<std::string> Releases();

// A sample source that counts its references and delivers the bytes it was given.
class FakeSource : public adr::SampleSource {
 public:
  FakeSource(std::string name, std::int32_t channels, std::int32_t rate, std::int32_t format,
             std::int32_t length, std::vector<std::uint8_t> delivered = {});

  void ADR_CALL ref() override;
  void ADR_CALL unref() override;
  void ADR_CALL getFormat(std::int32_t* channel_count, std::int32_t* sample_rate,
                          std::int32_t* sample_format) override;
  std::int32_t ADR_CALL read(std::int32_t frame_count, void* buffer) override;
  void ADR_CALL reset() override {}
  std::int32_t ADR_CALL isSeekable() override { return 0; }
  void ADR_CALL setPosition(std::int32_t) override {}
  std::int32_t ADR_CALL getPosition() override { return 0; }
  std::int32_t ADR_CALL getLength() override { return length_; }

  int References = 0;
  int RefCalls = 0;
  int UnrefCalls = 0;
  int ReadCalls = 0;
  std::int32_t LastReadCount = 0;

 private:
  std::string name_;
  std::int32_t channels_;
  std::int32_t rate_;
  std::int32_t format_;
  std::int32_t length_;
  std::vector<std::uint8_t> delivered_;
};

// Fills the decoding library's slots. AdrOpenSampleSource hands out the source registered under
// a name, or null; AdrGetSupportedFileFormats answers formats_text.
void InstallFakeAudiere(const std::map<std::string, FakeSource*>& sources,
                        const char* formats_text = "");

// The fake compressor's answers. Its "compressed form" of each whole block of SamplesPerBlock
// sample values is 2048 bytes: the low byte of each sample value, then 0xEE to the block's end
// (SamplesPerBlock at most 2048). CompressedSizeOverride, when set, replaces the size it
// reports; LoadResult and CompressResult are what IMALoadSamples and IMACompress answer.
struct TFakeCompressor {
  std::int32_t HandleResult = 7;
  std::int32_t SamplesPerBlock = 100;
  std::int32_t CompressedSizeOverride = -1;
  std::int32_t LoadResult = 0;
  std::int32_t CompressResult = 0;
};
// Bytes of one block of the fake's compressed form.
inline constexpr std::int32_t kFakeBlockBytes = 2048;
void InstallFakeCompressor(const TFakeCompressor& compressor);

// Empties the event log and all slots of both bindings.
void Reset();

// Collects what the console writes to standard output between construction and Stop().
class StdoutCapture {
 public:
  StdoutCapture();
  ~StdoutCapture();
  std::string Stop();

 private:
  int saved_ = -1;
  int file_ = -1;
};

}  // namespace fakes
