// libFLAC: native FLAC and FLAC in an Ogg container, at the stream's own width: 8-bit as SF_U8,
// up to 16 as SF_S16, up to 24 as SF_S24, else SF_S32, each sample moved to the top of its
// width. The length is STREAMINFO's total when its last frame is there, else what the decoder
// delivers, counted at open: a cut stream's total would promise frames it does not hold.
// Damage: as `flac -F`, libFLAC finds the next frame after a lost sync or a frame that fails its
// CRC; each frame's header numbers its first sample, so the frames lost before it come back as
// silence at their place (libFLAC pads such a gap itself only up to 50 frames or 5 seconds).
#include <FLAC/stream_decoder.h>

#include <climits>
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
  ~TFlacDecoder() { FLAC__stream_decoder_delete(Decoder); }  // which takes null too
  TFlacDecoder(const TFlacDecoder&) = delete;
  TFlacDecoder& operator=(const TFlacDecoder&) = delete;

  // From the stream's start to the end of its metadata; false when it is no FLAC stream.
  bool Open(bool ogg) {
    if (!Decoder || !Stream.Seek(0, SEEK_SET)) return false;
    Size = Stream.Size();
    auto init = ogg ? FLAC__stream_decoder_init_ogg_stream : FLAC__stream_decoder_init_stream;
    if (init(Decoder, Read, Seek, Tell, Length, Eof, Write, Metadata, Error, this) !=
        FLAC__STREAM_DECODER_INIT_STATUS_OK) {
      return false;
    }
    // STREAMINFO's fields give 1 to 8 channels and 1 to 32 bits; FLAC has no fewer than 4.
    return FLAC__stream_decoder_process_until_end_of_metadata(Decoder) && Info.Seen &&
           Info.Rate > 0 && Info.Bits >= 4;
  }

  // Decodes the next frame into Pending (interleaved) with its first sample's number in
  // PendingStart; false at the end or on a fatal error.
  bool NextFrame() {
    Pending.clear();
    PendingAt = 0;
    while (Pending.empty()) {
      Writes = 0;
      if (!Decoding() || !FLAC__stream_decoder_process_single(Decoder)) return false;
    }
    return true;
  }

  // Decodes from the frame that holds sample on, that frame cut to start there.
  bool SeekToSample(std::uint64_t sample) {
    return FLAC__stream_decoder_seek_absolute(Decoder, sample) != 0;
  }

  TStreamInfo Info;
  std::vector<FLAC__int32> Pending;
  std::uint64_t PendingStart = 0;
  std::size_t PendingAt = 0;
  // Stream errors (lost sync, a frame that failed its CRC) since the last frame was written.
  bool ErrorSinceFrame = false;
  // libFLAC 1.4.2 writes its frames of silence for a gap from the buffers that hold the frame it
  // found, and so writes that frame as zeros too (flac -F's output has the same): a frame
  // written after others in one call holds no data.
  bool Zeroed() const { return Writes > 1; }
  int Writes = 0;  // frames written by the current call

 private:
  static TFlacDecoder& Self(void* user) { return *static_cast<TFlacDecoder*>(user); }

  // Between calls, once the metadata is read, the decoder looks for the next frame or has
  // stopped: in any other state (the end, an abort from Write, an error) process_single returns
  // true without decoding anything, however often it is called.
  bool Decoding() const {
    return FLAC__stream_decoder_get_state(Decoder) == FLAC__STREAM_DECODER_SEARCH_FOR_FRAME_SYNC;
  }

  static FLAC__StreamDecoderReadStatus Read(const FLAC__StreamDecoder*, FLAC__byte buffer[],
                                            size_t* bytes, void* user) {
    // libFLAC never asks for 0 bytes (it aborts by itself instead).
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
    // A frame must match the stream's format, as `flac` requires; one that does not ends
    // decoding (another width would wrap its samples or scale them wrong).
    if (static_cast<std::int32_t>(frame->header.channels) != self.Info.Channels ||
        static_cast<std::int32_t>(frame->header.bits_per_sample) != self.Info.Bits) {
      return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    std::size_t n = frame->header.blocksize;
    std::size_t c = static_cast<std::size_t>(self.Info.Channels);
    // After a gap libFLAC writes frames of silence before the frame it found; only the last
    // frame written is decoded data. The gap is filled from the frame numbers instead.
    self.PendingStart = frame->header.number.sample_number;
    ++self.Writes;
    self.Pending.resize(n * c);
    for (std::size_t ch = 0; ch < c; ++ch) {
      for (std::size_t i = 0; i < n; ++i) self.Pending[i * c + ch] = channels[ch][i];
    }
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
  }
  // libFLAC passes on STREAMINFO blocks only, unless asked for others.
  static void Metadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* block, void* user) {
    TStreamInfo& info = Self(user).Info;
    if (info.Seen) return;
    info.Seen = true;
    info.Rate = static_cast<std::int32_t>(block->data.stream_info.sample_rate);
    info.Channels = static_cast<std::int32_t>(block->data.stream_info.channels);
    info.Bits = static_cast<std::int32_t>(block->data.stream_info.bits_per_sample);
    info.Total = block->data.stream_info.total_samples;
  }
  // Lost sync and bad frames: libFLAC goes on with the next frame it finds.
  static void Error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* user) {
    Self(user).ErrorSinceFrame = true;
  }

  TByteStream& Stream;
  FLAC__StreamDecoder* Decoder;
  std::int64_t Size = -1;
};

class TFlacSource final : public TDecodedSource {
 public:
  TFlacSource(TByteStream* stream, bool ogg, std::unique_ptr<TFlacDecoder> decoder)
      : TDecodedSource(decoder->Info.Channels, decoder->Info.Rate,
                       FormatForBits(decoder->Info.Bits)),
        Stream(stream),
        Ogg(ogg),
        Info(decoder->Info),
        Decoder(std::move(decoder)) {}

  // Settles the length; false when the stream promises audio and none decodes.
  bool Prepare(std::int64_t file_size) {
    // The check of the total moves the decoder: it starts afresh after it, either way.
    const bool total_holds = !Ogg && TotalHolds();
    if (!RewindDecoder()) return false;
    if (total_holds) {
      SetLengthFromContainer(static_cast<std::int64_t>(Info.Total));
      return true;
    }
    // A few thousand frames per byte at most; the cap keeps a forged stream from running long.
    if (!CountLengthByDecoding(file_size * 4096)) return false;
    if (!Ogg) return getLength() > 0 || Info.Total == 0;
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
      std::int32_t silent = PutSilence(Owed, frames - done, dest, done);
      dest += static_cast<std::size_t>(silent) * channels * bytes;
      done += silent;
      NextSample += static_cast<std::uint64_t>(silent);
      if (done == frames) break;
      if (Decoder->PendingAt == Decoder->Pending.size()) {
        if (!Decoder->NextFrame()) break;
        PlaceFrame();
        continue;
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
      NextSample += n;
    }
    return done;
  }

  // Rewinding opens the stream afresh: a fresh decoder cannot be left in a failed seek's state.
  // After a failed one the base decodes nothing until it rewinds again.
  bool RewindDecoder() override {
    Decoder = std::make_unique<TFlacDecoder>(*Stream);
    Owed = 0;
    NextSample = 0;
    Origin = 0;
    Started = false;
    if (Decoder->Open(Ogg) && Decoder->Info.Channels == Info.Channels &&
        Decoder->Info.Bits == Info.Bits && Decoder->Info.Rate == Info.Rate) {
      return true;
    }
    Decoder.reset();
    return false;
  }

 private:
  // STREAMINFO's total is the length when the stream's last sample is where it says and nothing
  // follows it (a cut stream lacks it). Leaves the decoder to be rewound, wherever the seek left
  // it.
  bool TotalHolds() {
    if (Info.Total == 0 || Info.Total > static_cast<std::uint64_t>(INT32_MAX)) return false;
    // A seek that succeeds has written the frame that holds the sample, cut to start there.
    return Decoder->SeekToSample(Info.Total - 1) && !Decoder->NextFrame();
  }

  // Puts the frame just decoded at its place: the frames lost before it are owed as silence,
  // the part of it already delivered is passed over. A frame whose number cannot be right is
  // dropped.
  void PlaceFrame() {
    const std::size_t channels = static_cast<std::size_t>(Info.Channels);
    const std::uint64_t start = Decoder->PendingStart;
    const std::uint64_t frames = Decoder->Pending.size() / channels;
    const bool damage_before = Decoder->ErrorSinceFrame;
    Decoder->ErrorSinceFrame = false;
    if (!Started) {
      Started = true;
      // A stream cut out of a longer one may number its first frame past 0.
      if (!damage_before) NextSample = Origin = start;
    }
    const bool beyond_total = Info.Total > 0 && start + frames > Info.Total + Origin;
    if (beyond_total || start > NextSample + kMostLostFrames) {
      Decoder->PendingAt = Decoder->Pending.size();
      return;
    }
    if (start + frames <= NextSample) {
      Decoder->PendingAt = Decoder->Pending.size();
      return;
    }
    if (start < NextSample) {
      Decoder->PendingAt = static_cast<std::size_t>(NextSample - start) * channels;
    } else {
      Owed = static_cast<std::int64_t>(start - NextSample);
    }
    if (Decoder->Zeroed()) {
      Owed += static_cast<std::int64_t>((Decoder->Pending.size() - Decoder->PendingAt) / channels);
      Decoder->PendingAt = Decoder->Pending.size();
    }
  }

  // A gap longer than this (about six minutes at 44.1 kHz) is a damaged frame number.
  static constexpr std::uint64_t kMostLostFrames = std::uint64_t{1} << 24;

  TByteStream* Stream;  // owned by the base once the source is handed out
  bool Ogg;
  TStreamInfo Info;
  std::unique_ptr<TFlacDecoder> Decoder;
  std::int64_t Owed = 0;         // frames of silence owed before the pending frame
  std::uint64_t NextSample = 0;  // the stream's number of the next frame delivered
  std::uint64_t Origin = 0;      // the stream's number of its first frame
  bool Started = false;          // a frame has been placed since the last rewind
};

// Native FLAC: "fLaC", or an ID3v2 tag right before it (libFLAC passes over the tag, and finds
// no stream after one with a footer).
bool StartsAsNativeFlac(TByteStream& stream) {
  unsigned char head[10] = {};
  bool got = stream.Seek(0, SEEK_SET) && stream.Read(head, 10) == 10;
  std::int64_t at = 0;
  if (got && std::memcmp(head, "ID3", 3) == 0 &&
      !((head[6] | head[7] | head[8] | head[9]) & 0x80)) {
    at = 10 + ((head[6] << 21) | (head[7] << 14) | (head[8] << 7) | head[9]);
    got = stream.Seek(at, SEEK_SET) && stream.Read(head, 4) == 4;
  }
  stream.Seek(0, SEEK_SET);
  return got && std::memcmp(head, "fLaC", 4) == 0;
}

}  // namespace

adr::SampleSource* OpenFlacSource(std::unique_ptr<TByteStream>& stream) {
  // A libFLAC built without Ogg refuses the Ogg stream at its init.
  const bool ogg = FirstOggPacketStartsWith(*stream,
                                            "\x7F"
                                            "FLAC");
  if (!ogg && !StartsAsNativeFlac(*stream)) return nullptr;
  std::int64_t size = stream->Size();
  auto decoder = std::make_unique<TFlacDecoder>(*stream);
  if (size <= 0 || !decoder->Open(ogg)) return nullptr;
  TPreparedSource<TFlacSource> source(new TFlacSource(stream.get(), ogg, std::move(decoder)));
  if (!source->Prepare(size)) return nullptr;
  source->AdoptStream(stream);
  return source.release();
}

}  // namespace adr_impl
