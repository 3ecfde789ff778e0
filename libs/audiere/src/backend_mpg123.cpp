// libmpg123: MPEG audio layers I to III, gapless, with the exact length from a scan of the
// whole stream. (libsndfile's MP3 reading cuts VBR files without a Xing header short and keeps
// the encoder delay, so MP3 never goes there.) Damage: mpg123 resyncs after frames it cannot
// read, as the mpg123 program does, and the frames lost there would move what follows earlier;
// the scan finds each place where bytes were passed over, works out the frames they held (from
// the stream's own frame size, or its Xing or VBRI frame count), and decoding puts them back as
// silence before the frame found after them.

// 64-bit offsets on every system, 32-bit Windows included (mpg123's large-file reader names).
#if !defined(_FILE_OFFSET_BITS)
#define _FILE_OFFSET_BITS 64
#endif

#include <mpg123.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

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

// first_frame: where the first frame starts.
bool LooksLikeMpegAudio(TByteStream& stream, std::int64_t& first_frame) {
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
  first_frame = at;
  // (A single frame is no stream to mpg123 either.)
  if (!stream.Seek(at + first.Length, SEEK_SET) || stream.Read(h, 4) != 4 ||
      !ParseFrameHeader(h, second)) {
    return false;
  }
  return second.Version == first.Version && second.Layer == first.Layer &&
         second.Rate == first.Rate;
}

mpg123_ssize_t CbRead(void* user, void* ptr, size_t size) {
  return static_cast<mpg123_ssize_t>(static_cast<TByteStream*>(user)->Read(ptr, size));
}
off_t CbSeek(void* user, off_t offset, int whence) {
  static_assert(sizeof(off_t) == 8, "64-bit offsets: files over 2 GiB");
  auto* stream = static_cast<TByteStream*>(user);
  if (!stream->Seek(offset, whence)) return -1;
  return static_cast<off_t>(stream->Tell());
}

// What a Xing (or "Info") or VBRI tag in the stream's first frame says: how many frames
// mpg123 decodes in all (0: no count), and whether mpg123 read the count as well, and with it the
// stream's gapless length. A tag counts the frames after its own; mpg123 passes over a Xing
// frame, but knows nothing of VBRI and decodes that frame too, as silence.
struct TTagCount {
  std::int64_t Frames = 0;
  bool Xing = false;
};

TTagCount TaggedFrameCount(TByteStream& stream, std::int64_t first_frame) {
  unsigned char f[64] = {};
  if (!stream.Seek(first_frame, SEEK_SET) || stream.Read(f, sizeof f) != sizeof f) return {};
  auto big = [&](int at) {
    return (std::int64_t{f[at]} << 24) | (f[at + 1] << 16) | (f[at + 2] << 8) | f[at + 3];
  };
  const bool mpeg1 = ((f[1] >> 3) & 3) == 3;
  const bool mono = (f[3] >> 6) == 3;
  const int xing = 4 + (mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17));
  if ((std::memcmp(f + xing, "Xing", 4) == 0 || std::memcmp(f + xing, "Info", 4) == 0) &&
      (big(xing + 4) & 1)) {
    return {big(xing + 8), true};
  }
  if (std::memcmp(f + 36, "VBRI", 4) == 0) return {big(36 + 14) + 1, false};
  return {};
}

// Bytes between frames that are no damage: a tag between two joined files.
bool IsTagAt(TByteStream& stream, std::int64_t at) {
  char head[8] = {};  // what a short read leaves is no tag
  if (!stream.Seek(at, SEEK_SET)) return false;
  stream.Read(head, 8);
  return std::memcmp(head, "ID3", 3) == 0 || std::memcmp(head, "TAG", 3) == 0 ||
         std::memcmp(head, "APETAGEX", 8) == 0;
}

constexpr long kResyncBytes = 1 << 20;

// mpg123_delete closes the stream too, and takes null.
void CloseDecoder(mpg123_handle* handle) {
  mpg123_delete(handle);
}

struct TCloseDecoder {
  void operator()(mpg123_handle* handle) const { CloseDecoder(handle); }
};

// A decoder at the stream's start with its format read, or null when the stream is no MPEG
// audio (or memory ran out).
mpg123_handle* OpenDecoder(TByteStream& stream, long& rate, int& channels) {
  if (!stream.Seek(0, SEEK_SET)) return nullptr;
  // The plain C decoder, which every build of libmpg123 has: the default is the fastest the
  // processor runs (AVX on x86-64, SSE on 32-bit x86), and those round differently, so the Linux
  // and the Windows program would give other samples for one file.
  int error = MPG123_OK;
  mpg123_handle* handle = mpg123_new("generic", &error);
  if (!handle) return nullptr;
  // Resync after up to 1 MiB of damage, not only within 1024 bytes: a zeroed or scratched
  // stretch of a few kilobytes would otherwise end the stream there, while junk after the last
  // frame is not searched to its end. (Refusing "Frankenstein" streams would end the stream
  // too, at the first header found after the damage.)
  mpg123_param(handle, MPG123_ADD_FLAGS, MPG123_GAPLESS | MPG123_QUIET, 0.0);
  mpg123_param(handle, MPG123_RESYNC_LIMIT, kResyncBytes, 0.0);
  // 16-bit output at every rate, mono or stereo (MPEG audio has no other channel counts).
  mpg123_format_none(handle);
  const long* rates = nullptr;
  size_t count = 0;
  mpg123_rates(&rates, &count);
  for (size_t i = 0; i < count; ++i) {
    mpg123_format(handle, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
  }
  // Replacing the reader cannot fail for a handle (were the reader not set, opening would).
  mpg123_replace_reader_handle(handle, CbRead, CbSeek, nullptr);
  int encoding = 0;
  if (mpg123_open_handle(handle, &stream) != MPG123_OK ||
      mpg123_getformat(handle, &rate, &channels, &encoding) != MPG123_OK) {
    CloseDecoder(handle);
    return nullptr;
  }
  return handle;
}

struct TFrameSpan {
  std::int64_t At;
  std::int64_t Bytes;
};

// What a walk over the frames says of frames lost: how many in all, and the average size of
// the frames read whole, by which decoding places the silence.
struct TLoss {
  std::int64_t Total = 0;
  bool FromTag = false;  // the total is what the Xing or VBRI frame count says is missing
  double FrameBytes = 0;
  std::set<std::int64_t> Tags;  // where bytes passed over begin with a tag, which is no damage
};

// Bytes passed over closely after each other (a false sync inside damage is read as a frame)
// are one damaged stretch: this many frames after a gap still belong to it.
constexpr std::size_t kStretchFrames = 2;

// Where the walk passed over bytes, and how many frames those held. A stream whose tag counts
// its frames gives the total exactly, when it agrees roughly with what the bytes say.
TLoss FindLostFrames(const std::vector<TFrameSpan>& frames, std::int64_t tagged_frames,
                     TByteStream& stream) {
  TLoss loss;
  std::int64_t good_bytes = 0, good_frames = 0, stretch_read = 0;
  std::size_t since_gap = kStretchFrames + 1;
  std::int64_t stretch_start = 0;
  double estimated = 0;
  std::vector<std::pair<std::int64_t, std::int64_t>> stretches;  // bytes, frames read in it
  for (std::size_t k = 1; k < frames.size(); ++k) {
    const std::int64_t end = frames[k - 1].At + frames[k - 1].Bytes;
    const std::int64_t gap = frames[k].At - end;
    const bool tag = gap > 0 && IsTagAt(stream, end);
    if (tag) loss.Tags.insert(end);
    const bool damaged = gap > 0 && !tag;
    // Frames read in a stretch: those from the one after its first gap to frames[k - 1].
    if (damaged && since_gap > kStretchFrames) {
      stretch_start = end;
      stretch_read = 0;
      stretches.push_back({0, 0});
    } else if (since_gap <= kStretchFrames) {
      ++stretch_read;
    }
    if (damaged) since_gap = 0;
    if (since_gap <= kStretchFrames) {
      stretches.back() = {frames[k].At - stretch_start, stretch_read};
      ++since_gap;
    } else {
      good_bytes += frames[k - 1].Bytes;
      ++good_frames;
    }
  }
  if (stretches.empty()) return loss;
  if (good_frames == 0) {  // a stream of a few frames: all of them give the size
    for (const TFrameSpan& frame : frames) good_bytes += frame.Bytes;
    good_frames = static_cast<std::int64_t>(frames.size());
  }
  loss.FrameBytes = static_cast<double>(good_bytes) / static_cast<double>(good_frames);
  for (const auto& [bytes, read] : stretches) {
    estimated += std::max(
        0.0, std::round(static_cast<double>(bytes) / loss.FrameBytes) - static_cast<double>(read));
  }
  // The walk has every frame but the one the open read.
  const std::int64_t missing = tagged_frames - 1 - static_cast<std::int64_t>(frames.size());
  const auto guess = static_cast<std::int64_t>(estimated);
  loss.FromTag =
      tagged_frames > 0 && missing > 0 && missing <= 2 * guess + 2 && 2 * missing + 2 >= guess;
  loss.Total = loss.FromTag ? missing : guess;
  return loss;
}

// Going back to the start opens a fresh decoder: after a scan or a seek, libmpg123's layer III
// decoder comes back to frame 0 with state left from before, and a few samples then differ by
// one from a straight decode. A stream with frames lost is decoded one frame at a time, so that
// each one's place in the stream is known.
class TMpg123Source final : public TDecodedSource {
 public:
  TMpg123Source(TByteStream* stream, mpg123_handle* handle, std::int32_t channels,
                std::int32_t rate, TLoss loss, std::int64_t samples_per_frame)
      : TDecodedSource(channels, rate, adr::SF_S16),
        Stream(stream),
        Handle(handle),
        Channels(channels),
        Rate(rate),
        Loss(std::move(loss)),
        SamplesPerFrame(samples_per_frame) {}
  ~TMpg123Source() override { CloseDecoder(Handle); }

 protected:
  std::int32_t DecodeFrames(std::int32_t frames, void* out) override {
    if (!Handle) return 0;
    if (Loss.Total == 0) return DecodeStraight(frames, out);
    auto* dest = static_cast<unsigned char*>(out);
    const std::size_t frame_bytes = static_cast<std::size_t>(FrameBytes());
    std::int32_t done = 0;
    while (done < frames) {
      done += PutSilence(Owed, frames - done, dest + done * frame_bytes, done);
      if (done == frames) break;
      if (PendingAt < PendingBytes) {
        std::size_t n = std::min((PendingBytes - PendingAt) / frame_bytes,
                                 static_cast<std::size_t>(frames - done));
        std::memcpy(dest + done * frame_bytes, Pending + PendingAt, n * frame_bytes);
        PendingAt += n * frame_bytes;
        done += static_cast<std::int32_t>(n);
        continue;
      }
      off_t number = 0;
      unsigned char* audio = nullptr;
      std::size_t bytes = 0;
      int result = mpg123_decode_frame(Handle, &number, &audio, &bytes);
      if (result == MPG123_NEW_FORMAT) {
        InOtherFormat = !FormatIsTheStreams();
        continue;
      }
      if (result != MPG123_OK) break;
      if (InOtherFormat) continue;  // passed over, as damage is
      // On MPG123_OK, audio is the decoder's own buffer; whole frames only.
      Pending = audio;
      PendingBytes = bytes - bytes % frame_bytes;
      PendingAt = 0;
      PlaceFrame(static_cast<std::int64_t>(PendingBytes / frame_bytes));
    }
    return done;
  }
  bool RewindDecoder() override {
    CloseDecoder(Handle);
    Pending = nullptr;
    PendingBytes = PendingAt = 0;
    Owed = 0;
    LastEnd = -1;
    SinceGap = kStretchFrames + 1;
    InOtherFormat = false;
    long rate = 0;
    int channels = 0;
    Handle = OpenDecoder(*Stream, rate, channels);
    if (Handle && rate == Rate && channels == Channels) return true;
    CloseDecoder(Handle);
    Handle = nullptr;
    return false;
  }
  // mpg123's scan and its decoding can differ by the encoder's delay and padding when a
  // damaged tag changes the gapless figures; a shortfall of that size, with no bytes passed
  // over, is no lost audio.
  bool ShortEndIsDamage(std::int64_t missing) override {
    return Loss.Total > 0 || missing > 2 * SamplesPerFrame;
  }
  // mpg123 counts positions without the frames it lost: a damaged stream is read forward.
  bool SeekDecoder(std::int32_t frame) override {
    if (Loss.Total > 0 || frame <= 0 || !Handle || mpg123_seek(Handle, frame, SEEK_SET) != frame) {
      return false;
    }
    Pending = nullptr;
    PendingBytes = PendingAt = 0;
    return true;
  }

 private:
  // Without damage, mpg123 decodes straight into the output, which is faster than frame by
  // frame.
  // After MPG123_NEW_FORMAT, which mpg123 announces only when the rate or the channel count
  // changes (the output is 16-bit throughout): whether the stream is back in the format it
  // opened with. Frame by frame (a stream with damage), frames of another format (a false sync
  // inside the damage, or a file joined on) are passed over as damage is, and decoding goes on
  // when the stream's own format comes back. Decoding straight through (no bytes passed over),
  // the format of a file joined on ends the decoding until a rewind: the decoder is closed, so
  // that no later call decodes on in the other format.
  bool FormatIsTheStreams() {
    long rate = 0;
    int channels = 0, encoding = 0;
    mpg123_getformat(Handle, &rate, &channels, &encoding);
    return rate == Rate && channels == Channels;
  }
  void EndAtFormatChange() {
    CloseDecoder(Handle);
    Handle = nullptr;
  }

  std::int32_t DecodeStraight(std::int32_t frames, void* out) {
    auto* dest = static_cast<unsigned char*>(out);
    std::size_t frame_bytes = static_cast<std::size_t>(FrameBytes());
    std::size_t want = static_cast<std::size_t>(frames) * frame_bytes;
    std::size_t total = 0;
    while (total < want) {
      std::size_t done = 0;
      int result = mpg123_read(Handle, dest + total, want - total, &done);
      total += done;
      if (result == MPG123_NEW_FORMAT) {
        EndAtFormatChange();
        break;
      }
      if (result != MPG123_OK || done == 0) break;
    }
    return static_cast<std::int32_t>(total / frame_bytes);
  }

  // The frame just decoded follows bytes mpg123 passed over: the frames those held are owed as
  // silence before it. Within a damaged stretch every frame read is counted with the silence,
  // so that what follows the stretch lands where the bytes say.
  void PlaceFrame(std::int64_t samples) {
    const auto at = static_cast<std::int64_t>(mpg123_framepos(Handle));
    mpg123_frameinfo info{};
    mpg123_info(Handle, &info);
    const bool damaged = LastEnd >= 0 && at > LastEnd && !Loss.Tags.count(LastEnd);
    if (damaged) {
      if (SinceGap > kStretchFrames) {
        StretchStart = LastEnd;
        StretchHave = 0;
      }
      SinceGap = 0;
    }
    if (SinceGap <= kStretchFrames) {
      const auto held = static_cast<std::int64_t>(
          std::round(static_cast<double>(at - StretchStart) / Loss.FrameBytes));
      Owed = std::max<std::int64_t>(0, held * SamplesPerFrame - StretchHave);
      StretchHave += Owed + samples;
      ++SinceGap;
    }
    LastEnd = at + info.framesize;
  }

  TByteStream* Stream;  // owned by the base once the source is handed out
  mpg123_handle* Handle;
  std::int32_t Channels;
  std::int32_t Rate;
  TLoss Loss;
  std::int64_t SamplesPerFrame;
  const unsigned char* Pending = nullptr;  // the last frame decoded, inside the decoder
  std::size_t PendingBytes = 0;
  std::size_t PendingAt = 0;
  std::int64_t Owed = 0;      // frames of silence owed before Pending
  std::int64_t LastEnd = -1;  // where the frame before Pending ended in the stream
  std::size_t SinceGap = kStretchFrames + 1;
  std::int64_t StretchStart = 0;  // where the damaged stretch began
  std::int64_t StretchHave = 0;   // frames delivered for it so far, silence included
  bool InOtherFormat = false;     // frames now decoded are in another format
};

// Walks the frames as decoding meets them, then scans for the exact length. False when the
// stream has no frame.
// tag_length: the length the stream's tags give before the scan (its frame count and gapless
// figures).
bool WalkFrames(mpg123_handle* handle, std::vector<TFrameSpan>& frames, std::int64_t& length,
                std::int64_t& tag_length, std::int64_t& samples_per_frame) {
  tag_length = mpg123_length(handle);
  for (;;) {
    int result = mpg123_framebyframe_next(handle);
    if (result == MPG123_NEW_FORMAT) continue;
    if (result != MPG123_OK) break;
    mpg123_frameinfo info{};
    mpg123_info(handle, &info);  // fails only without a handle
    frames.push_back({static_cast<std::int64_t>(mpg123_framepos(handle)), info.framesize});
  }
  samples_per_frame = mpg123_spf(handle);
  if (mpg123_scan(handle) != MPG123_OK) return false;
  length = mpg123_length(handle);
  return length > 0;  // (every frame has its samples: 384, 576 or 1152)
}

}  // namespace

adr::SampleSource* OpenMpg123Source(std::unique_ptr<TByteStream>& stream) {
  std::int64_t first_frame = 0;
  if (!LooksLikeMpegAudio(*stream, first_frame)) return nullptr;
  const TTagCount tagged = TaggedFrameCount(*stream, first_frame);
  // The exact length, and where frames were lost, from a walk with a decoder of its own.
  long rate = 0;
  int channels = 0;
  std::vector<TFrameSpan> frames;
  std::int64_t length = 0, tag_length = 0, samples_per_frame = 0;
  {
    std::unique_ptr<mpg123_handle, TCloseDecoder> scan(OpenDecoder(*stream, rate, channels));
    if (!scan || !WalkFrames(scan.get(), frames, length, tag_length, samples_per_frame)) {
      return nullptr;
    }
  }
  TLoss loss = FindLostFrames(frames, tagged.Frames, *stream);
  // With frames lost, the scan's gapless length misses the frames lost, and with a Xing tag also
  // keeps the encoder's padding that mpg123 cuts only where the stream would have ended; the
  // length mpg123 has from the tag holds for the whole stream.
  if (loss.Total > 0) {
    length = loss.FromTag && tagged.Xing ? tag_length : length + loss.Total * samples_per_frame;
  }
  long decode_rate = 0;
  int decode_channels = 0;
  std::unique_ptr<mpg123_handle, TCloseDecoder> handle(
      OpenDecoder(*stream, decode_rate, decode_channels));
  if (!handle || decode_rate != rate || decode_channels != channels) return nullptr;
  TPreparedSource<TMpg123Source> source(new TMpg123Source(stream.get(), handle.get(), channels,
                                                          static_cast<std::int32_t>(rate),
                                                          std::move(loss), samples_per_frame));
  handle.release();  // the source's now
  source->SetLengthFromContainer(length);
  source->AdoptStream(stream);
  return source.release();
}

}  // namespace adr_impl
