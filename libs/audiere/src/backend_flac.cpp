// libFLAC: FLAC in an Ogg container (libsndfile reads only native FLAC, which stays with it), at
// the stream's own width: 8-bit as SF_U8, up to 16 as SF_S16, up to 24 as SF_S24, else SF_S32,
// each sample moved to the top of its width. The length is what the decoder delivers, counted
// at open: a cut stream's total in STREAMINFO would promise frames it does not hold.
#include <FLAC/stream_decoder.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "backends.h"
#include "decoded_source.h"
#include "ogg_probe.h"

namespace adr_impl {
namespace {

struct TStreamInfo {
  bool Seen = false;
  std::int32_t Rate = 0;
  std::int32_t Channels = 0;
  std::int32_t Bits = 0;
  std::uint64_t Total = 0;  // 0: not given
};

std::int32_t FormatForBits(std::int32_t bits) {
  return bits <= 8 ? adr::SF_U8 : bits <= 16 ? adr::SF_S16 : bits <= 24 ? adr::SF_S24 : adr::SF_S32;
}

// One decoder over the byte stream, with what its callbacks gather.
class TFlacDecoder {
 public:
  explicit TFlacDecoder(TByteStream& stream)
      : Stream(stream), Decoder(FLAC__stream_decoder_new()) {}
  ~TFlacDecoder() {
    if (Decoder) FLAC__stream_decoder_delete(Decoder);
  }
  TFlacDecoder(const TFlacDecoder&) = delete;
  TFlacDecoder& operator=(const TFlacDecoder&) = delete;

  // From the stream's start to the end of its metadata; false when it is no FLAC stream.
  bool Open() {
    if (!Decoder || !Stream.Seek(0, SEEK_SET)) return false;
    Size = Stream.Size();
    if (FLAC__stream_decoder_init_ogg_stream(Decoder, Read, Seek, Tell, Length, Eof, Write,
                                             Metadata, Error,
                                             this) != FLAC__STREAM_DECODER_INIT_STATUS_OK) {
      return false;
    }
    return FLAC__stream_decoder_process_until_end_of_metadata(Decoder) && Info.Seen &&
           Info.Channels > 0 && Info.Rate > 0 && Info.Bits >= 4 && Info.Bits <= 32;
  }

  // Decodes the next frame into Pending (interleaved); false at the end or on a fatal error.
  bool NextFrame() {
    Pending.clear();
    PendingAt = 0;
    while (Pending.empty()) {
      if (!Decoding() || !FLAC__stream_decoder_process_single(Decoder)) return false;
    }
    return true;
  }

  TStreamInfo Info;
  std::vector<FLAC__int32> Pending;
  std::size_t PendingAt = 0;

 private:
  static TFlacDecoder& Self(void* user) { return *static_cast<TFlacDecoder*>(user); }

  // In any other state (the end, an abort from Write, an error) process_single returns true
  // without decoding anything, however often it is called.
  bool Decoding() const {
    switch (FLAC__stream_decoder_get_state(Decoder)) {
      case FLAC__STREAM_DECODER_SEARCH_FOR_METADATA:
      case FLAC__STREAM_DECODER_READ_METADATA:
      case FLAC__STREAM_DECODER_SEARCH_FOR_FRAME_SYNC:
      case FLAC__STREAM_DECODER_READ_FRAME:
        return true;
      default:
        return false;
    }
  }

  static FLAC__StreamDecoderReadStatus Read(const FLAC__StreamDecoder*, FLAC__byte buffer[],
                                            size_t* bytes, void* user) {
    if (*bytes == 0) return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
    *bytes = Self(user).Stream.Read(buffer, *bytes);
    return *bytes ? FLAC__STREAM_DECODER_READ_STATUS_CONTINUE
                  : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
  }
  static FLAC__StreamDecoderSeekStatus Seek(const FLAC__StreamDecoder*, FLAC__uint64 offset,
                                            void* user) {
    return Self(user).Stream.Seek(static_cast<std::int64_t>(offset), SEEK_SET)
               ? FLAC__STREAM_DECODER_SEEK_STATUS_OK
               : FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
  }
  static FLAC__StreamDecoderTellStatus Tell(const FLAC__StreamDecoder*, FLAC__uint64* offset,
                                            void* user) {
    std::int64_t at = Self(user).Stream.Tell();
    if (at < 0) return FLAC__STREAM_DECODER_TELL_STATUS_ERROR;
    *offset = static_cast<FLAC__uint64>(at);
    return FLAC__STREAM_DECODER_TELL_STATUS_OK;
  }
  static FLAC__StreamDecoderLengthStatus Length(const FLAC__StreamDecoder*, FLAC__uint64* length,
                                                void* user) {
    if (Self(user).Size < 0) return FLAC__STREAM_DECODER_LENGTH_STATUS_ERROR;
    *length = static_cast<FLAC__uint64>(Self(user).Size);
    return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
  }
  static FLAC__bool Eof(const FLAC__StreamDecoder*, void* user) {
    TFlacDecoder& self = Self(user);
    return self.Size >= 0 && self.Stream.Tell() >= self.Size;
  }
  static FLAC__StreamDecoderWriteStatus Write(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                              const FLAC__int32* const channels[], void* user) {
    TFlacDecoder& self = Self(user);
    // A frame must match the stream's format; one that does not ends decoding.
    if (static_cast<std::int32_t>(frame->header.channels) != self.Info.Channels) {
      return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    std::size_t n = frame->header.blocksize;
    std::size_t c = static_cast<std::size_t>(self.Info.Channels);
    self.Pending.resize(n * c);
    for (std::size_t ch = 0; ch < c; ++ch) {
      for (std::size_t i = 0; i < n; ++i) self.Pending[i * c + ch] = channels[ch][i];
    }
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
  }
  static void Metadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* block, void* user) {
    if (block->type != FLAC__METADATA_TYPE_STREAMINFO) return;
    TStreamInfo& info = Self(user).Info;
    if (info.Seen) return;
    info.Seen = true;
    info.Rate = static_cast<std::int32_t>(block->data.stream_info.sample_rate);
    info.Channels = static_cast<std::int32_t>(block->data.stream_info.channels);
    info.Bits = static_cast<std::int32_t>(block->data.stream_info.bits_per_sample);
    info.Total = block->data.stream_info.total_samples;
  }
  // Lost sync and bad frames: libFLAC goes on with the next frame it finds.
  static void Error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}

  TByteStream& Stream;
  FLAC__StreamDecoder* Decoder;
  std::int64_t Size = -1;
};

class TOggFlacSource final : public TDecodedSource {
 public:
  TOggFlacSource(TByteStream* stream, std::unique_ptr<TFlacDecoder> decoder)
      : TDecodedSource(decoder->Info.Channels, decoder->Info.Rate,
                       FormatForBits(decoder->Info.Bits)),
        Stream(stream),
        Info(decoder->Info),
        Decoder(std::move(decoder)) {}

  // Counts the frames; false when the stream promises audio and none decodes.
  bool Prepare(std::int64_t file_size) {
    // A few thousand frames per byte at most; the cap keeps a forged stream from running long.
    if (!CountLengthByDecoding(file_size * 4096)) return false;
    // libFLAC follows the first stream only: a chain of streams is refused rather than cut to
    // its first link.
    // The walk moves the stream under the decoder, which therefore starts afresh after it.
    TOggStreamSummary summary = SummariseFirstOggStream(*Stream);
    if (summary.Chained || !RewindDecoder()) return false;
    return getLength() > 0 || (Info.Total == 0 && summary.Whole);
  }

 protected:
  std::int32_t DecodeFrames(std::int32_t frames, void* out) override {
    auto* dest = static_cast<std::uint8_t*>(out);
    const std::size_t channels = static_cast<std::size_t>(Info.Channels);
    const std::int32_t format = FormatForBits(Info.Bits);
    const int width = format == adr::SF_U8    ? 8
                      : format == adr::SF_S16 ? 16
                      : format == adr::SF_S24 ? 24
                                              : 32;
    const int shift = width - Info.Bits;
    const std::size_t bytes = static_cast<std::size_t>(width / 8);
    std::int32_t done = 0;
    while (done < frames) {
      if (!Decoder || (Decoder->PendingAt == Decoder->Pending.size() && !Decoder->NextFrame())) {
        break;
      }
      std::size_t available = (Decoder->Pending.size() - Decoder->PendingAt) / channels;
      std::size_t n = std::min<std::size_t>(available, static_cast<std::size_t>(frames - done));
      const FLAC__int32* in = Decoder->Pending.data() + Decoder->PendingAt;
      for (std::size_t i = 0; i < n * channels; ++i) {
        auto v = static_cast<std::uint32_t>(in[i]) << shift;
        if (format == adr::SF_U8) v ^= 0x80u;
        for (std::size_t b = 0; b < bytes; ++b) *dest++ = static_cast<std::uint8_t>(v >> (8 * b));
      }
      Decoder->PendingAt += n * channels;
      done += static_cast<std::int32_t>(n);
    }
    return done;
  }

  // Rewinding opens the stream afresh: a fresh decoder cannot be left in a failed seek's state.
  bool RewindDecoder() override {
    Decoder = std::make_unique<TFlacDecoder>(*Stream);
    if (Decoder->Open() && Decoder->Info.Channels == Info.Channels &&
        Decoder->Info.Bits == Info.Bits && Decoder->Info.Rate == Info.Rate) {
      return true;
    }
    Decoder.reset();
    return false;
  }

 private:
  TByteStream* Stream;  // owned by the base once the source is handed out
  TStreamInfo Info;
  std::unique_ptr<TFlacDecoder> Decoder;
};

}  // namespace

adr::SampleSource* OpenOggFlacSource(std::unique_ptr<TByteStream>& stream) {
  if (!FLAC_API_SUPPORTS_OGG_FLAC || !FirstOggPacketStartsWith(*stream,
                                                               "\x7F"
                                                               "FLAC")) {
    return nullptr;
  }
  std::int64_t size = stream->Size();
  auto decoder = std::make_unique<TFlacDecoder>(*stream);
  if (size <= 0 || !decoder->Open()) return nullptr;
  auto* source = new TOggFlacSource(stream.get(), std::move(decoder));
  if (!source->Prepare(size)) {
    Discard(source);
    return nullptr;
  }
  source->AdoptStream(stream);
  return source;
}

}  // namespace adr_impl
