// libsndfile: WAV and its relatives, AIFF, CAF and the rest of its family. Native FLAC, bare MP3
// and everything in Ogg are left to the backends made for them.
#include <sndfile.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "backends.h"
#include "decoded_source.h"
#include "sample_format.h"
#include "sndfile_stalls.h"

namespace adr_impl {
namespace {

// What libsndfile reads through. Its header parsing goes on after a read, seek or tell that
// failed, with bytes it never got, and can take a file for another format (a WAV file for 8-bit
// audio of twice the length). So after a failure the file reads as ended (nothing more to read,
// the position at its end: libsndfile's walk over CAF chunks loops for ever, growing its header
// buffer, on a position short of the end that gives no bytes) until it is opened or positioned
// afresh, and an open during which a call failed is refused.
struct TVio {
  TByteStream* Stream;
  std::int64_t Size;  // at open
  bool Failed = false;
};

TVio& VioOf(void* user) {
  return *static_cast<TVio*>(user);
}
sf_count_t VioLength(void* user) {
  return VioOf(user).Size;
}
sf_count_t VioSeek(sf_count_t offset, int whence, void* user) {
  TVio& vio = VioOf(user);
  std::int64_t at = !vio.Failed && vio.Stream->Seek(offset, whence) ? vio.Stream->Tell() : -1;
  if (at < 0) vio.Failed = true;
  return at;
}
sf_count_t VioRead(void* ptr, sf_count_t count, void* user) {
  TVio& vio = VioOf(user);
  if (count <= 0 || vio.Failed) return 0;
  const std::size_t got = vio.Stream->Read(ptr, static_cast<std::size_t>(count));
  // Short before the end: the read failed.
  if (got < static_cast<std::size_t>(count) && vio.Stream->Tell() < vio.Size) vio.Failed = true;
  return static_cast<sf_count_t>(got);
}
sf_count_t VioTell(void* user) {
  TVio& vio = VioOf(user);
  std::int64_t at = vio.Failed ? vio.Size : vio.Stream->Tell();
  if (at < 0) vio.Failed = true;
  return vio.Failed ? vio.Size : at;
}
SF_VIRTUAL_IO VioCalls() {
  return {VioLength, VioSeek, VioRead, nullptr, VioTell};  // read only: no write
}

// Opens the file from its start; null when libsndfile refuses it or a call failed meanwhile.
SNDFILE* OpenVirtual(TVio& vio, SF_INFO& info) {
  vio.Failed = !vio.Stream->Seek(0, SEEK_SET);
  SF_VIRTUAL_IO calls = VioCalls();
  SNDFILE* file = vio.Failed ? nullptr : sf_open_virtual(&calls, SFM_READ, &info, &vio);
  if (file && vio.Failed) {
    sf_close(file);
    file = nullptr;
  }
  return file;
}

// How samples leave libsndfile: raw widths are read in the call that gives them unchanged;
// lossy and compressed subtypes come as float and are rounded and clamped here, never through
// libsndfile's 16-bit reader, which wraps loud peaks around.
enum class TReadAs { Short, Int24, IntU8, Int32, Float, Double, FloatToS16 };

struct TSubtypeRule {
  std::int32_t Format;
  TReadAs Read;
  // The container's frame count follows from its byte count and is exact; otherwise the frames
  // are counted by decoding at open.
  bool LengthFromBytes;
};

TSubtypeRule RuleFor(int subtype) {
  switch (subtype) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
      return {adr::SF_U8, TReadAs::IntU8, true};
    case SF_FORMAT_DPCM_8:
      return {adr::SF_U8, TReadAs::IntU8, false};
    case SF_FORMAT_PCM_16:
      return {adr::SF_S16, TReadAs::Short, true};
    case SF_FORMAT_DPCM_16:
    case SF_FORMAT_ALAC_16:
    case SF_FORMAT_DWVW_12:
    case SF_FORMAT_DWVW_16:
      return {adr::SF_S16, TReadAs::Short, false};
    case SF_FORMAT_PCM_24:
      return {adr::SF_S24, TReadAs::Int24, true};
    case SF_FORMAT_ALAC_20:
    case SF_FORMAT_ALAC_24:
    case SF_FORMAT_DWVW_24:
      return {adr::SF_S24, TReadAs::Int24, false};
    case SF_FORMAT_PCM_32:
      return {adr::SF_S32, TReadAs::Int32, true};
    case SF_FORMAT_ALAC_32:
    case SF_FORMAT_DWVW_N:
      return {adr::SF_S32, TReadAs::Int32, false};
    case SF_FORMAT_FLOAT:
      return {adr::SF_F32, TReadAs::Float, true};
    case SF_FORMAT_DOUBLE:
      return {adr::SF_F64, TReadAs::Double, true};
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
      return {adr::SF_S16, TReadAs::FloatToS16, true};
    default:
      return {adr::SF_S16, TReadAs::FloatToS16, false};  // ADPCM, GSM, G72x, MPEG...
  }
}

struct TSfClose {
  void operator()(SNDFILE* file) const { sf_close(file); }
};

class TSndfileSource final : public TDecodedSource {
 public:
  TSndfileSource(std::unique_ptr<TVio> vio, SNDFILE* file, const SF_INFO& info,
                 const TSubtypeRule& rule)
      : TDecodedSource(info.channels, info.samplerate, rule.Format),
        Vio(std::move(vio)),
        File(file),
        Format(info.format),
        Channels(info.channels),
        Read(rule.Read) {}
  ~TSndfileSource() override {
    if (File) sf_close(File);
  }

  // Settles the length; false when the file declares audio and none of it decodes.
  bool Prepare(const SF_INFO& info, const TSubtypeRule& rule, std::int64_t file_size) {
    if (rule.LengthFromBytes) {
      SetLength(info.frames);
    } else {
      // A compressed stream holds at most a few thousand frames per byte; the cap keeps a
      // forged header from making the count run long.
      if (!CountLengthByDecoding(file_size * 4096)) return false;
    }
    return getLength() > 0 || !DeclaresMissingAudio(info);
  }

 protected:
  // After a failed rewind (no File) the base decodes nothing until it rewinds again.
  std::int32_t DecodeFrames(std::int32_t frames, void* out) override {
    sf_count_t got = 0;
    switch (Read) {
      case TReadAs::Short:
        got = sf_readf_short(File, static_cast<short*>(out), frames);
        break;
      case TReadAs::Int32:
        got = sf_readf_int(File, static_cast<int*>(out), frames);
        break;
      case TReadAs::Float:
        got = sf_readf_float(File, static_cast<float*>(out), frames);
        break;
      case TReadAs::Double:
        got = sf_readf_double(File, static_cast<double*>(out), frames);
        break;
      default:  // Int24, IntU8 and FloatToS16: converted here
        got = DecodeConverted(frames, out);
        break;
    }
    // What libsndfile gives after a failed read comes from bytes it never got: the rest is filled.
    return got > 0 && !Vio->Failed ? static_cast<std::int32_t>(got) : 0;
  }

  bool RewindDecoder() override {
    Vio->Failed = false;
    // (sf_seek gives 0 for no file at all, after a failed rewind.)
    if (File && sf_seek(File, 0, SEEK_SET) == 0 && !Vio->Failed) return true;
    // Some codecs (GSM, G.72x) cannot seek at all: open the stream afresh instead.
    sf_close(File);
    SF_INFO info{};
    File = OpenVirtual(*Vio, info);
    if (File && info.format == Format && info.channels == Channels) return true;
    if (File) sf_close(File);
    File = nullptr;
    return false;
  }
  bool SeekDecoder(std::int32_t frame) override {
    Vio->Failed = false;
    return File && sf_seek(File, frame, SEEK_SET) == frame && !Vio->Failed;  // within the length
  }

 private:
  // A file without frames is an empty file unless its header promises audio: a frame count
  // (AIFF's COMM; ALAC's packet table, which libsndfile's header log shows as "Valid frames :
  // N"), or a chunk size that runs past the end of the file, which the log marks "(should be
  // N)". Such a file was cut after its header.
  bool DeclaresMissingAudio(const SF_INFO& info) {
    if (info.frames > 0 && info.frames < SF_COUNT_MAX) return true;
    std::vector<char> log(16384);
    sf_command(File, SFC_GET_LOG_INFO, log.data(), static_cast<int>(log.size()));
    log.back() = 0;
    long long valid = 0;
    if (const char* at = std::strstr(log.data(), "Valid frames")) {
      std::sscanf(at, "Valid frames : %lld", &valid);
    }
    return valid > 0 || std::strstr(log.data(), "(should be ") != nullptr;
  }

  sf_count_t DecodeConverted(std::int32_t frames, void* out) {
    std::int32_t chunk = ScratchFrames(Channels);
    auto* bytes = static_cast<std::uint8_t*>(out);
    std::size_t frame_bytes = static_cast<std::size_t>(FrameBytes());
    sf_count_t done = 0;
    while (done < frames) {
      sf_count_t want = std::min<sf_count_t>(chunk, frames - done);
      std::size_t samples = static_cast<std::size_t>(want) * Channels;
      sf_count_t got;
      std::uint8_t* dest = bytes + static_cast<std::size_t>(done) * frame_bytes;
      if (Read == TReadAs::FloatToS16) {
        FloatScratch.resize(samples);
        got = sf_readf_float(File, FloatScratch.data(), want);
        if (got <= 0) break;
        FloatsToS16(FloatScratch.data(), reinterpret_cast<std::int16_t*>(dest),
                    static_cast<std::size_t>(got) * Channels, 32768.0f);
      } else {
        IntScratch.resize(samples);
        got = sf_readf_int(File, IntScratch.data(), want);
        if (got <= 0) break;
        std::size_t n = static_cast<std::size_t>(got) * Channels;
        if (Read == TReadAs::Int24) {
          IntsToS24(IntScratch.data(), dest, n);
        } else {
          IntsToU8(IntScratch.data(), dest, n);
        }
      }
      done += got;
      if (got < want) break;
    }
    return done;
  }

  std::unique_ptr<TVio> Vio;  // over the stream the base owns once the source is handed out
  SNDFILE* File;
  int Format;
  std::int32_t Channels;
  TReadAs Read;
  std::vector<float> FloatScratch;
  std::vector<std::int32_t> IntScratch;
};

std::int64_t BigEndian(const unsigned char* bytes, int count) {
  std::uint64_t value = 0;
  for (int i = 0; i < count; ++i) value = value << 8 | bytes[i];
  return static_cast<std::int64_t>(value);
}

// MIDI Sample Dump: libsndfile's reader prints a line to standard output for every damaged
// block, thousands from a 21-byte file, and the format is none that the library offers. The
// test of the first four bytes is libsndfile's own.
bool IsSampleDump(const unsigned char* head) {
  return (BigEndian(head, 4) & 0xFFFF80FF) == 0xF07E0001;
}

// ALAC in CAF: libsndfile's reader of the packet table ('pakt') prints a line to standard
// output when an entry is longer than five bytes or runs past the table. Its walk over the
// chunks has quirks of its own on damaged sizes, so the file is left alone unless its chunks
// are regular (a 32-byte description, then chunks that end inside the file or, for the data,
// at its end) and its first packet table is read without a complaint as libsndfile reads it.
bool IsAlacWithDoubtfulPacketTable(TByteStream& stream, std::int64_t size) {
  unsigned char chunk[8 + 12 + 32] = {};
  if (!stream.Seek(0, SEEK_SET) || stream.Read(chunk, sizeof chunk) != sizeof chunk ||
      std::memcmp(chunk, "caff", 4) != 0 || std::memcmp(chunk + 8, "desc", 4) != 0 ||
      std::memcmp(chunk + 8 + 12 + 8, "alac", 4) != 0) {
    return false;
  }
  if (BigEndian(chunk + 12, 8) != 32) return true;
  for (std::int64_t at = sizeof chunk; at < size;) {
    if (at + 12 > size || !stream.Seek(at, SEEK_SET) || stream.Read(chunk, 12) != 12) return true;
    std::int64_t length = BigEndian(chunk + 4, 8);
    if (length == -1 && std::memcmp(chunk, "data", 4) == 0) return false;
    if (length < 0 || length > size - at - 12) return true;
    if (std::memcmp(chunk, "pakt", 4) == 0) {
      if (length > (1 << 26)) return true;
      std::vector<unsigned char> table(static_cast<std::size_t>(length));
      if (stream.Read(table.data(), table.size()) != table.size()) return true;
      std::uint32_t value = 1;
      for (std::size_t read = 24; read < table.size() && value != 0;) {
        std::size_t count = 0;
        unsigned char byte = 0;
        value = 0;
        do {
          byte = read + count < table.size() ? table[read + count] : 0;
          value = (value << 7) + (byte & 0x7F);
          if (++count > 5 || read + count > table.size()) return true;
        } while (byte & 0x80);
        read += count;
      }
      return false;
    }
    at += 12 + length;
  }
  return false;
}

// Ogg, native FLAC (libFLAC goes on after damage, libsndfile stops), and MP3 with a tag or a
// frame sync at its start, belong to other backends; libsndfile would open them itself (and its
// MP3 reader reports to stderr), so they are skipped here, and so is what libsndfile takes for a
// sample dump, ALAC whose packet table it might print about, and the WAV and 8SVX headers it
// would never finish reading (the open would not return).
bool BelongsElsewhere(TByteStream& stream, std::int64_t size) {
  unsigned char head[4] = {};
  bool got = stream.Seek(0, SEEK_SET) && stream.Read(head, 4) == 4;
  bool elsewhere =
      got && (std::memcmp(head, "OggS", 4) == 0 || std::memcmp(head, "ID3", 3) == 0 ||
              std::memcmp(head, "fLaC", 4) == 0 || (BigEndian(head, 2) & 0xFFE0) == 0xFFE0 ||
              IsSampleDump(head) || IsAlacWithDoubtfulPacketTable(stream, size) ||
              LibsndfileNeverFinishesOpening(stream, size));
  stream.Seek(0, SEEK_SET);
  return elsewhere;
}

}  // namespace

adr::SampleSource* OpenSndfileSource(std::unique_ptr<TByteStream>& stream) {
  std::int64_t size = stream->Size();
  if (size <= 0 || BelongsElsewhere(*stream, size)) return nullptr;

  auto vio = std::make_unique<TVio>(TVio{stream.get(), size});
  SF_INFO info{};
  std::unique_ptr<SNDFILE, TSfClose> file(OpenVirtual(*vio, info));
  if (!file) return nullptr;
  int major = info.format & SF_FORMAT_TYPEMASK;
  // libsndfile opens nothing without channels or a rate.
  if (major == SF_FORMAT_OGG || major == SF_FORMAT_MPEG || major == SF_FORMAT_FLAC) return nullptr;
  TSubtypeRule rule = RuleFor(info.format & SF_FORMAT_SUBMASK);
  TPreparedSource<TSndfileSource> source(
      new TSndfileSource(std::move(vio), file.get(), info, rule));
  file.release();  // the source's now
  if (!source->Prepare(info, rule, size)) return nullptr;
  source->AdoptStream(stream);
  return source.release();
}

}  // namespace adr_impl
