// libvorbisfile: Ogg Vorbis, decoded to float and rounded and clamped to 16-bit here. After a
// hole (a page lost or failed) libvorbisfile goes on, as oggdec does; the granule positions show
// how many frames the hole took, which come back as silence at their place.
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "backends.h"
#include "decoded_source.h"
#include "hole_fill.h"
#include "ogg_probe.h"
#include "sample_format.h"

namespace adr_impl {
namespace {

size_t CbRead(void* ptr, size_t size, size_t count, void* user) {
  return static_cast<TByteStream*>(user)->Read(ptr, size * count) / std::max<size_t>(size, 1);
}
int CbSeek(void* user, ogg_int64_t offset, int whence) {
  return static_cast<TByteStream*>(user)->Seek(offset, whence) ? 0 : -1;
}
long CbTell(void* user) {
  return static_cast<long>(static_cast<TByteStream*>(user)->Tell());
}

// The stream up to a given end, for libvorbisfile: after the last page of a file with a long
// tail of other bytes, its search back from the end for the last page goes over the tail again
// for every 64 KiB it steps back (minutes for a tail of a hundred megabytes). Like a file, it
// seeks anywhere, and reads nothing past its end. Only libvorbisfile reads through it: the
// source holds the stream itself, and asks that whether it rewinds.
class TStreamUpTo final : public TByteStream {
 public:
  TStreamUpTo(TByteStream& inner, std::int64_t end) : Inner(inner), End(end) {}
  std::size_t Read(void* buffer, std::size_t size) override {
    const std::int64_t left = std::max<std::int64_t>(End - Inner.Tell(), 0);
    return Inner.Read(buffer, static_cast<std::size_t>(
                                  std::min<std::int64_t>(static_cast<std::int64_t>(size), left)));
  }
  bool Seek(std::int64_t offset, int whence) override {
    if (whence == SEEK_END) return Inner.Seek(End + offset, SEEK_SET);
    return Inner.Seek(offset, whence);
  }
  std::int64_t Tell() override { return Inner.Tell(); }

 private:
  TByteStream& Inner;
  std::int64_t End;
};

// Where the last Ogg page ends, when more than kLongTail bytes of something else follow it; -1
// otherwise (and for a stream that cannot say).
constexpr std::int64_t kLongTail = std::int64_t{1} << 20;
std::int64_t EndBeforeLongTail(TByteStream& stream) {
  const std::int64_t size = stream.Size();
  if (size <= kLongTail) return -1;
  std::vector<unsigned char> chunk(std::size_t{1} << 20);
  std::int64_t found = -1;
  // From the end backwards, a megabyte at a time, for the last page header whose page fits.
  for (std::int64_t to = size; to > 0 && found < 0;) {
    const std::int64_t from =
        std::max<std::int64_t>(0, to - static_cast<std::int64_t>(chunk.size()));
    const std::size_t want = static_cast<std::size_t>(
        to - from + 27 + 255 < size - from ? to - from + 27 + 255 : size - from);
    chunk.resize(want);
    if (!stream.Seek(from, SEEK_SET) || stream.Read(chunk.data(), want) != want) break;
    for (std::int64_t i = to - from - 1; i >= 0 && found < 0; --i) {
      const unsigned char* p = chunk.data() + i;
      if (p[0] != 'O' || static_cast<std::size_t>(i) + 27 > want ||
          std::memcmp(p, "OggS", 4) != 0 || p[4] != 0 || (p[5] & ~7) != 0) {
        continue;
      }
      const std::size_t segments = p[26];
      if (static_cast<std::size_t>(i) + 27 + segments > want) continue;
      std::int64_t body = 0;
      for (std::size_t k = 0; k < segments; ++k) body += p[27 + k];
      const std::int64_t end = from + i + 27 + static_cast<std::int64_t>(segments) + body;
      if (end <= size) found = end;
    }
    to = from;
  }
  stream.Seek(0, SEEK_SET);
  return found >= 0 && size - found > kLongTail ? found : -1;
}

// libvorbisfile learns where a file ends from the tell callback, whose result is a long. Where
// a long cannot hold the stream's size (over 2 GiB on 32-bit Windows), or the stream cannot say
// its size (a caller's file that cannot seek to its end), it reads the stream forward only,
// without the seek and tell callbacks, and the length is counted by decoding.
bool ReadsForwardOnly(TByteStream& stream) {
  const std::int64_t size = stream.Size();
  return size < 0 || size > static_cast<std::int64_t>(LONG_MAX);
}
ov_callbacks Callbacks(bool forward_only) {
  return forward_only ? ov_callbacks{CbRead, nullptr, nullptr, nullptr}
                      : ov_callbacks{CbRead, CbSeek, nullptr, CbTell};
}

struct TOvClear {
  void operator()(OggVorbis_File* file) const {
    ov_clear(file);
    delete file;
  }
};
using TOvFile = std::unique_ptr<OggVorbis_File, TOvClear>;

// libvorbisfile's handle on the stream from its current position; null when it refuses it.
TOvFile OpenVorbis(TByteStream& stream, bool forward_only) {
  auto* file = new OggVorbis_File{};
  if (ov_open_callbacks(&stream, file, nullptr, 0, Callbacks(forward_only)) != 0) {
    delete file;  // cleared by libvorbisfile
    return nullptr;
  }
  return TOvFile(file);
}

class TVorbisSource final : public TDecodedSource {
 public:
  // file: libvorbisfile's handle on stream, opened and at the start.
  TVorbisSource(std::int32_t channels, std::int32_t rate, TOvFile file, TByteStream* stream,
                bool forward_only)
      : TDecodedSource(channels, rate, adr::SF_S16),
        File(std::move(file)),
        ForwardOnly(forward_only),
        Stream(stream),
        Fill(channels) {}

  // The view of the stream that libvorbisfile reads, when it is not the stream itself.
  void KeepView(std::unique_ptr<TByteStream> view) { View = std::move(view); }
  // Without the seek callbacks libvorbisfile knows no total: the frames are counted, up to
  // what a frame count holds.
  bool CountLength() { return CountLengthByDecoding(std::numeric_limits<std::int32_t>::max()); }

 protected:
  std::int32_t DecodeFrames(std::int32_t frames, void* out) override {
    auto* dest = static_cast<std::int16_t*>(out);
    const int channels = Channels();
    std::int32_t done = 0;
    bool ended = false;
    while (done < frames) {
      done += Fill.Drain(dest + static_cast<std::size_t>(done) * channels, frames - done,
                         [&](std::int32_t at, std::int32_t n) { MarkFilled(done + at, n); });
      if (done == frames || (ended && Fill.Empty())) break;
      if (ended) {  // nothing more comes: what is held goes out where it is
        Fill.EndOfData();
        continue;
      }
      float** pcm = nullptr;
      int link = -1;
      long got = ov_read_float(File.get(), &pcm, frames - done, &link);
      if (got == OV_HOLE) {  // a gap in the data: decoding goes on after it
        Fill.NoteHole();
        continue;
      }
      // Every link has the channel count checked at open, unless the bytes changed since.
      if (got <= 0 || ov_info(File.get(), link)->channels != channels) {
        ended = true;
        continue;
      }
      // Straight into the output, unless frames wait before these.
      std::int16_t* to = dest + static_cast<std::size_t>(done) * channels;
      if (!Fill.Empty()) {
        Scratch.resize(static_cast<std::size_t>(got) * channels);
        to = Scratch.data();
      }
      for (int c = 0; c < channels; ++c) {  // channel by channel: contiguous reads
        const float* in = pcm[c];
        std::int16_t* o = to + c;
        for (long f = 0; f < got; ++f) o[f * channels] = FloatToS16(in[f], 32768.0f);
      }
      if (!Fill.Take(to, got, ov_pcm_tell(File.get()))) done += static_cast<std::int32_t>(got);
    }
    return done;
  }
  // Rewinding opens the stream afresh rather than seeking: libvorbisfile 1.3.7 with libogg
  // 1.3.5 can pass a negative size to memmove inside ov_pcm_seek on a damaged stream that
  // opened and decoded well. Positions are then reached by decoding forward.
  bool RewindDecoder() override {
    File.reset();
    Fill.Reset();
    if (Stream->Seek(0, SEEK_SET)) File = OpenVorbis(*Stream, ForwardOnly);
    return File != nullptr;
  }

 private:
  std::int32_t Channels() {
    std::int32_t channels = 0;
    getFormat(&channels, nullptr, nullptr);
    return channels;
  }

  TOvFile File;  // null after a rewind that failed
  bool ForwardOnly;
  std::unique_ptr<TByteStream> View;  // over the base's stream, which outlives it
  TByteStream* Stream;                // owned by the base once the source is handed out
  THoleFill Fill;
  std::vector<std::int16_t> Scratch;
};

bool IsEmptyStream(TByteStream& stream) {
  return SummariseFirstOggStream(stream).Whole;
}

}  // namespace

adr::SampleSource* OpenVorbisfileSource(std::unique_ptr<TByteStream>& stream) {
  if (!FirstOggPacketStartsWith(*stream, "\x01vorbis")) return nullptr;
  const std::int64_t up_to = EndBeforeLongTail(*stream);
  std::unique_ptr<TByteStream> view;
  if (up_to >= 0) view = std::make_unique<TStreamUpTo>(*stream, up_to);
  TByteStream& data = view ? *view : *stream;
  const bool forward_only = ReadsForwardOnly(data);
  TOvFile file = OpenVorbis(data, forward_only);
  if (!file) return nullptr;
  // libvorbisfile has checked that the rate and the channel count are at least 1.
  vorbis_info* info = ov_info(file.get(), -1);
  bool usable = info->rate <= INT_MAX && (forward_only || ov_seekable(file.get()));
  // Every link of a chained stream must share the first one's format.
  for (int link = 1; usable && link < ov_streams(file.get()); ++link) {
    vorbis_info* other = ov_info(file.get(), link);
    usable = other->channels == info->channels && other->rate == info->rate;
  }
  if (!usable) return nullptr;
  std::int64_t total = 0;
  if (!forward_only) {
    // A stream whose granules hold no samples is an empty file (libsndfile ends one with an
    // empty packet); one cut inside a page is refused. The walk moves the stream under the
    // handle, which then has nothing to decode. (The total of a stream opened seekable is
    // known.)
    total = ov_pcm_total(file.get(), -1);
    if (total == 0 && !IsEmptyStream(data)) return nullptr;
  }
  TPreparedSource<TVorbisSource> source(new TVorbisSource(
      info->channels, static_cast<std::int32_t>(info->rate), std::move(file), &data, forward_only));
  if (!forward_only) {
    source->SetLengthFromContainer(total);
  } else if (!source->CountLength()) {
    return nullptr;
  }
  source->KeepView(std::move(view));
  source->AdoptStream(stream);
  return source.release();
}

}  // namespace adr_impl
