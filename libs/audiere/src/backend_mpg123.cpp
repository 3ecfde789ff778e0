// libmpg123: MPEG audio layers I to III, gapless, with the exact length from a scan of the
// whole stream. (libsndfile's MP3 reading cuts VBR files without a Xing header short and keeps
// the encoder delay, so MP3 never goes there.)
#include <mpg123.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "backends.h"
#include "decoded_source.h"

namespace adr_impl {
namespace {

// MPEG audio has no file signature, and a frame sync is only 11 bits: a stream counts as MPEG
// audio only when, after an optional ID3v2 tag, two valid frame headers follow each other.
struct TFrameHeader {
  int Version;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
  int Layer;    // 1..3
  int Rate;
  int Length;  // bytes, header included
};

bool ParseFrameHeader(const unsigned char* h, TFrameHeader& out) {
  if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return false;
  int version = (h[1] >> 3) & 3;
  int layer_bits = (h[1] >> 1) & 3;
  int bitrate_index = h[2] >> 4;
  int rate_index = (h[2] >> 2) & 3;
  int padding = (h[2] >> 1) & 1;
  if (version == 1 || layer_bits == 0 || bitrate_index == 0 || bitrate_index == 15 ||
      rate_index == 3) {
    return false;  // reserved values, or free format, which has no length to check
  }
  static constexpr int kBitrates[2][3][15] = {
      {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
       {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
       {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
      {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
       {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
       {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
  static constexpr int kRates[3] = {44100, 48000, 32000};
  int layer = 4 - layer_bits;
  bool mpeg1 = version == 3;
  int bitrate = kBitrates[mpeg1 ? 0 : 1][layer - 1][bitrate_index] * 1000;
  int rate = kRates[rate_index] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
  int length = layer == 1               ? (12 * bitrate / rate + padding) * 4
               : (layer == 3 && !mpeg1) ? 72 * bitrate / rate + padding
                                        : 144 * bitrate / rate + padding;
  out = {version, layer, rate, length};
  return length > 4;
}

bool LooksLikeMpegAudio(TByteStream& stream) {
  std::int64_t size = stream.Size();
  unsigned char h[10] = {};
  std::int64_t at = 0;
  if (!stream.Seek(0, SEEK_SET) || stream.Read(h, 10) != 10) return false;
  if (std::memcmp(h, "ID3", 3) == 0) {
    if ((h[6] | h[7] | h[8] | h[9]) & 0x80) return false;
    at = 10 + ((h[6] << 21) | (h[7] << 14) | (h[8] << 7) | h[9]) + ((h[5] & 0x10) ? 10 : 0);
  }
  // Some taggers pad with zero bytes beyond the tag's own size.
  if (!stream.Seek(at, SEEK_SET)) return false;
  for (int skipped = 0; skipped < 4096; ++skipped, ++at) {
    if (stream.Read(h, 1) != 1) return false;
    if (h[0] != 0) break;
  }
  TFrameHeader first{}, second{};
  if (!stream.Seek(at, SEEK_SET) || stream.Read(h, 4) != 4 || !ParseFrameHeader(h, first)) {
    return false;
  }
  std::int64_t next = at + first.Length;
  if (next == size) return true;  // a single frame that fills the file
  if (!stream.Seek(next, SEEK_SET) || stream.Read(h, 4) != 4 || !ParseFrameHeader(h, second)) {
    return false;
  }
  return second.Version == first.Version && second.Layer == first.Layer &&
         second.Rate == first.Rate;
}

mpg123_ssize_t CbRead(void* user, void* ptr, size_t size) {
  return static_cast<mpg123_ssize_t>(static_cast<TByteStream*>(user)->Read(ptr, size));
}
off_t CbSeek(void* user, off_t offset, int whence) {
  auto* stream = static_cast<TByteStream*>(user);
  if (!stream->Seek(offset, whence)) return -1;
  return static_cast<off_t>(stream->Tell());
}

mpg123_handle* NewDecoder() {
  // The plain C decoder, which every build of libmpg123 has: the default is the fastest the
  // processor runs (AVX on x86-64, SSE on 32-bit x86), and those round differently, so the Linux
  // and the Windows program would give other samples for one file.
  int error = MPG123_OK;
  mpg123_handle* handle = mpg123_new("generic", &error);
  if (!handle) handle = mpg123_new(nullptr, &error);
  if (!handle) return nullptr;
  mpg123_param(handle, MPG123_ADD_FLAGS, MPG123_GAPLESS | MPG123_QUIET | MPG123_NO_FRANKENSTEIN,
               0.0);
  mpg123_format_none(handle);
  const long* rates = nullptr;
  size_t count = 0;
  mpg123_rates(&rates, &count);
  for (size_t i = 0; i < count; ++i) {
    mpg123_format(handle, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
  }
  return handle;
}

void CloseDecoder(mpg123_handle* handle) {
  if (!handle) return;
  mpg123_close(handle);
  mpg123_delete(handle);
}

struct TCloseDecoder {
  void operator()(mpg123_handle* handle) const { CloseDecoder(handle); }
};

// A decoder at the stream's start with its format read, or null when the stream is no MPEG
// audio of one or two channels.
mpg123_handle* OpenDecoder(TByteStream& stream, long& rate, int& channels) {
  if (!stream.Seek(0, SEEK_SET)) return nullptr;
  mpg123_handle* handle = NewDecoder();
  if (!handle) return nullptr;
  int encoding = 0;
  if (mpg123_replace_reader_handle(handle, CbRead, CbSeek, nullptr) != MPG123_OK ||
      mpg123_open_handle(handle, &stream) != MPG123_OK ||
      mpg123_getformat(handle, &rate, &channels, &encoding) != MPG123_OK ||
      (channels != 1 && channels != 2) || rate <= 0) {
    CloseDecoder(handle);
    return nullptr;
  }
  return handle;
}

// Going back to the start opens a fresh decoder: after a scan or a seek, libmpg123's layer III
// decoder comes back to frame 0 with state left from before, and a few samples then differ by
// one from a straight decode.
class TMpg123Source final : public TDecodedSource {
 public:
  TMpg123Source(TByteStream* stream, mpg123_handle* handle, std::int32_t channels,
                std::int32_t rate)
      : TDecodedSource(channels, rate, adr::SF_S16),
        Stream(stream),
        Handle(handle),
        Channels(channels),
        Rate(rate) {}
  ~TMpg123Source() override { CloseDecoder(Handle); }

 protected:
  std::int32_t DecodeFrames(std::int32_t frames, void* out) override {
    if (!Handle) return 0;
    auto* dest = static_cast<unsigned char*>(out);
    std::size_t frame_bytes = static_cast<std::size_t>(FrameBytes());
    std::size_t want = static_cast<std::size_t>(frames) * frame_bytes;
    std::size_t total = 0;
    while (total < want) {
      std::size_t done = 0;
      int result = mpg123_read(Handle, dest + total, want - total, &done);
      total += done;
      if (result == MPG123_NEW_FORMAT) {
        long rate = 0;
        int channels = 0, encoding = 0;
        mpg123_getformat(Handle, &rate, &channels, &encoding);
        if (rate != Rate || channels != Channels) break;  // no format changes mid-stream
        continue;
      }
      if (result != MPG123_OK || done == 0) break;
    }
    return static_cast<std::int32_t>(total / frame_bytes);
  }
  bool RewindDecoder() override {
    CloseDecoder(Handle);
    long rate = 0;
    int channels = 0;
    Handle = OpenDecoder(*Stream, rate, channels);
    if (Handle && rate == Rate && channels == Channels) return true;
    CloseDecoder(Handle);
    Handle = nullptr;
    return false;
  }
  bool SeekDecoder(std::int32_t frame) override {
    return frame > 0 && Handle && mpg123_seek(Handle, frame, SEEK_SET) == frame;
  }

 private:
  TByteStream* Stream;  // owned by the base once the source is handed out
  mpg123_handle* Handle;
  std::int32_t Channels;
  std::int32_t Rate;
};

}  // namespace

adr::SampleSource* OpenMpg123Source(std::unique_ptr<TByteStream>& stream) {
  if (!LooksLikeMpegAudio(*stream)) return nullptr;
  // The exact length comes from a scan of the whole stream with a decoder of its own.
  long rate = 0;
  int channels = 0;
  mpg123_handle* scan = OpenDecoder(*stream, rate, channels);
  if (!scan) return nullptr;
  off_t length = mpg123_scan(scan) == MPG123_OK ? mpg123_length(scan) : -1;
  CloseDecoder(scan);
  if (length <= 0) return nullptr;
  long decode_rate = 0;
  int decode_channels = 0;
  std::unique_ptr<mpg123_handle, TCloseDecoder> handle(
      OpenDecoder(*stream, decode_rate, decode_channels));
  if (!handle || decode_rate != rate || decode_channels != channels) return nullptr;
  TPreparedSource<TMpg123Source> source(
      new TMpg123Source(stream.get(), handle.get(), channels, static_cast<std::int32_t>(rate)));
  handle.release();  // the source's now
  source->SetLengthFromContainer(length);
  source->AdoptStream(stream);
  return source.release();
}

}  // namespace adr_impl
