// libopusfile: Ogg Opus at 48000 Hz, the rate Opus decodes at, to float and then rounded and
// clamped to 16-bit here (opusfile's own 16-bit reader dithers, so two runs would differ).
// After a hole or a packet that does not decode libopusfile goes on; the granule positions show
// how many frames were lost, which come back as silence at their place.
#include <opus/opusfile.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "backends.h"
#include "decoded_source.h"
#include "hole_fill.h"
#include "ogg_probe.h"
#include "sample_format.h"

namespace adr_impl {
namespace {

// libopusfile always asks for at least one byte.
int CbRead(void* user, unsigned char* ptr, int bytes) {
  return static_cast<int>(static_cast<TByteStream*>(user)->Read(ptr, static_cast<size_t>(bytes)));
}
int CbSeek(void* user, opus_int64 offset, int whence) {
  return static_cast<TByteStream*>(user)->Seek(offset, whence) ? 0 : -1;
}
opus_int64 CbTell(void* user) {
  return static_cast<TByteStream*>(user)->Tell();
}

constexpr OpusFileCallbacks kCallbacks{CbRead, CbSeek, CbTell, nullptr};
constexpr std::int32_t kOpusRate = 48000;
constexpr int kMaxFrameSamples = 5760;  // 120 ms at 48 kHz, the longest Opus packet

struct TOpFree {
  void operator()(OggOpusFile* file) const { op_free(file); }
};

class TOpusSource final : public TDecodedSource {
 public:
  TOpusSource(OggOpusFile* file, std::int32_t channels)
      : TDecodedSource(channels, kOpusRate, adr::SF_S16),
        File(file),
        Channels(channels),
        Fill(channels) {}
  ~TOpusSource() override {
    if (File) op_free(File);
  }

 protected:
  // Never called for an empty file: its length is 0.
  std::int32_t DecodeFrames(std::int32_t frames, void* out) override {
    auto* dest = static_cast<std::int16_t*>(out);
    std::int32_t done = 0;
    bool ended = false;
    Scratch.resize(static_cast<std::size_t>(kMaxFrameSamples) * Channels);
    Converted.resize(Scratch.size());
    while (done < frames) {
      done += Fill.Drain(dest + static_cast<std::size_t>(done) * Channels, frames - done,
                         [&](std::int32_t at, std::int32_t n) { MarkFilled(done + at, n); });
      if (done == frames || (ended && Fill.Empty())) break;
      if (ended) {  // nothing more comes: what is held goes out where it is
        Fill.EndOfData();
        continue;
      }
      int link = -1;
      int want = std::min<int>(frames - done, kMaxFrameSamples);
      int got = op_read_float(File, Scratch.data(), want * Channels, &link);
      // A gap in the data, or a packet that does not decode (libopusfile has passed it):
      // decoding goes on after it.
      if (got == OP_HOLE || got == OP_EBADPACKET) {
        Fill.NoteHole();
        continue;
      }
      if (got <= 0 || op_channel_count(File, link) != Channels) {
        ended = true;
        continue;
      }
      // Straight into the output, unless frames wait before these.
      std::int16_t* to =
          Fill.Empty() ? dest + static_cast<std::size_t>(done) * Channels : Converted.data();
      FloatsToS16(Scratch.data(), to, static_cast<std::size_t>(got) * Channels, 32768.0f);
      if (!Fill.Take(to, got, op_pcm_tell(File))) done += got;
    }
    return done;
  }
  bool RewindDecoder() override {
    Fill.Reset();
    return !File || op_pcm_seek(File, 0) == 0;
  }
  bool SeekDecoder(std::int32_t frame) override {
    if (!File || op_pcm_seek(File, frame) != 0) return false;
    Fill.Reset();
    Fill.StartAt(frame);
    return true;
  }

 private:
  OggOpusFile* File;
  std::int32_t Channels;
  std::vector<float> Scratch;
  std::vector<std::int16_t> Converted;
  THoleFill Fill;
};

// libopusfile refuses a stream without audio packets, once it has read its headers. One of
// whole pages that holds those two headers and nothing else, and is not the first link of a
// chain (whose other links would be lost), is an empty file: its channel count, else 0.
std::int32_t EmptyStreamChannels(TByteStream& stream) {
  TOggStreamSummary summary = SummariseFirstOggStream(stream);
  if (!summary.Whole || summary.Chained || summary.Packets != 2) return 0;
  // libopusfile has parsed this header already; parsed again here for its channel count.
  const std::string& head = summary.FirstPackets[0];
  OpusHead parsed;
  if (opus_head_parse(&parsed, reinterpret_cast<const unsigned char*>(head.data()), head.size()) !=
      0) {
    return 0;
  }
  return parsed.channel_count;
}

}  // namespace

adr::SampleSource* OpenOpusfileSource(std::unique_ptr<TByteStream>& stream) {
  // libopusfile takes the position a seek to the end leaves for the size, whether the seek
  // worked or not: a stream that cannot say its size would be cut short.
  if (!FirstOggPacketStartsWith(*stream, "OpusHead") || stream->Size() < 0) return nullptr;
  int error = 0;
  std::unique_ptr<OggOpusFile, TOpFree> file(
      op_open_callbacks(stream.get(), &kCallbacks, nullptr, 0, &error));
  if (!file) {
    std::int32_t channels = error == OP_EBADTIMESTAMP ? EmptyStreamChannels(*stream) : 0;
    if (channels <= 0) return nullptr;
    TPreparedSource<TOpusSource> empty(new TOpusSource(nullptr, channels));
    empty->AdoptStream(stream);
    return empty.release();
  }
  // Opened seekable, libopusfile knows every link and the total; a stream that cannot seek has
  // no total, and is refused.
  int channels = op_channel_count(file.get(), 0);
  bool usable = true;
  // Every link must share the first one's channel count (the rate is always 48000).
  for (int link = 1; usable && link < op_link_count(file.get()); ++link) {
    usable = op_channel_count(file.get(), link) == channels;
  }
  opus_int64 total = usable ? op_pcm_total(file.get(), -1) : -1;
  if (total <= 0) return nullptr;
  TPreparedSource<TOpusSource> source(new TOpusSource(file.get(), channels));
  file.release();  // the source's now
  source->SetLengthFromContainer(total);
  source->AdoptStream(stream);
  return source.release();
}

}  // namespace adr_impl
