// libsndfile 1.2.0 reads a header through a cache of the file's first bytes (common.c:
// header_read, header_seek, psf_binheader_readf). Its reader of lists adds each entry's 32-bit
// size to 32-bit counts and jumps by it as an int: a size of 2 GiB or more that wraps the count
// to within the list jumps backwards inside the cache, and when the bytes from there lead back
// to the same entry the reader goes round for ever with no read, seek or tell to stop it. Other
// entry sizes (the text entries' and 'labl', 'note', 'ltxt', 'DISP' sizes are checked against
// 2048 first) and odd padding only move forward. Whether a backward jump comes round again
// depends on every byte it lands on and on the cache's state, so the walk below follows
// libsndfile's own code step by step on a copy of its cache rather than judging by the sizes.
//
// The chunks before a list are followed as libsndfile follows them where that decides where the
// list starts (sizes, odd padding, 'data' skipped by a seek that the cache does not see, the cue
// table's own count, 'smpl' and 'acid' as read, a second 'fmt ', the RF64 'ds64' table,
// resynchronising on an unknown marker). 'fmt ', 'PEAK', 'bext' and 'cart' are taken as ending
// where their size says, as libsndfile's readers of them do for a whole chunk; what makes
// libsndfile refuse them is not checked, so a file it refuses anyway may be refused here for its
// list. In a file longer than 4 GiB the header walk's own jumps by chunk sizes can go back too,
// and the same step-by-step walk finds where that never ends. 8SVX and 16SV headers are walked
// whole the same way (svx_read_header jumps by annotation sizes it never checks), and so are AIFF
// and AIFC headers, whose walk can go back in a file longer than 4 GiB (aiff_read_header; four of
// its chunk readers are not followed, see there).
#include "sndfile_stalls.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace adr_impl {
namespace {

constexpr std::uint32_t Tag(const char* name) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(name[0])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(name[1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(name[2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(name[3])) << 24;
}

// More rounds of the header walk and the list reader than any walk that ends can take: an ending
// walk never comes back to where it was (each position once, within a cache of at most 100 KiB),
// except through an 'exif' string entry, which counts 4 bytes it never read, so that a walk through
// one again ends only after thousands of rounds. Past this the open is taken as never ending.
constexpr long kMostRounds = 1L << 20;

constexpr std::int64_t kMostHeader = 100 * 1024;

// libsndfile's header cache, kept in step with the file position libsndfile would be at.
class THeaderCache {
 public:
  THeaderCache(TByteStream& stream, std::int64_t size)
      : Stream(stream), Size(size), Bytes(kMostHeader, 0) {}

  // True once the stream failed a read that libsndfile would have had: the walk stops.
  bool Broken = false;
  bool BigEndian = false;
  std::int64_t Index = 0, End = 0;

  std::int64_t Length() const { return Allocated; }
  // psf_ftell; libsndfile's reads, seeks and tells through our calls give the end after a
  // failure.
  std::int64_t Tell() const { return Failed ? Size : Position; }
  // psf_fseek (offset, SEEK_CUR)
  // A seek that fails ends the walk: the position is then the end.
  std::int64_t Seek(std::int64_t offset) {
    if (Position + offset < 0) {
      Failed = true;
      return -1;
    }
    Position += offset;
    return Position;
  }

  // psf_bump_header_allocation: false when refused (never past 100 KiB).
  bool Grow(std::int64_t needed) {
    const std::int64_t length = Length();
    const std::int64_t grown =
        needed > length ? 2 * std::max<std::int64_t>(needed, 256) : 2 * length;
    if (grown > kMostHeader) return false;
    Allocated = grown;
    return true;
  }
  // The check before each conversion of psf_binheader_readf.
  bool Room() { return Index + 16 < Length() || Grow(16); }

  // header_read: the bytes to `to` (may be null), or fewer (nothing copied, nothing moved).
  int Read(unsigned char* to, int bytes) {
    if (Index + bytes >= Length() && !Grow(bytes)) return 0;
    if (Index + bytes > End) {
      const std::int64_t wanted = bytes - (End - Index);
      const std::int64_t got = FileRead(End, wanted);
      if (got != wanted) return static_cast<int>(got);
      End += got;
    }
    if (to) std::memcpy(to, Bytes.data() + Index, static_cast<std::size_t>(bytes));
    Index += bytes;
    return bytes;
  }

  // header_seek (position, SEEK_CUR)
  void Jump(std::int64_t position) {
    if (Index + position >= Length()) Grow(position);
    if (Index + position < 0) return;
    // (libsndfile seeks beside the cache from an index at its end; the room checked before
    // every conversion keeps the index short of it)
    if (Index + position <= End) {
      Index += position;
      return;
    }
    if (Index + position > Length()) {
      position -= End - Index;
      Index = End;
      Seek(position);
      return;
    }
    End += FileRead(End, position - (End - Index));
    Index = End;
  }

 private:
  // psf_fread of `count` (more than 0) bytes into the cache at `at`.
  std::int64_t FileRead(std::int64_t at, std::int64_t count) {
    if (Position >= Size) return 0;
    const std::int64_t wanted = std::min(count, Size - Position);
    std::size_t got = 0;
    if (Stream.Seek(Position, SEEK_SET)) {
      got = Stream.Read(Bytes.data() + at, static_cast<std::size_t>(wanted));
    }
    if (static_cast<std::int64_t>(got) != wanted) Broken = true;
    Position += static_cast<std::int64_t>(got);
    return static_cast<std::int64_t>(got);
  }

  TByteStream& Stream;
  std::int64_t Size;
  std::vector<unsigned char> Bytes;  // as much as the cache may ever hold, zeros as it grows
  std::int64_t Allocated = 256;      // INITIAL_HEADER_SIZE
  std::int64_t Position = 0;
  bool Failed = false;
};

// One call of psf_binheader_readf: a value read short is 0, and the first conversion without
// room ends the call, leaving that value and the rest untouched.
class TReadf {
 public:
  explicit TReadf(THeaderCache& cache) : Cache(cache) {}
  // 'm': four bytes as they stand
  TReadf& Marker(std::uint32_t& value) {
    Value(value, false);
    return *this;
  }
  // '4': a number in the file's order
  TReadf& Word(std::uint32_t& value) {
    Value(value, Cache.BigEndian);
    return *this;
  }
  TReadf& Long(std::int64_t& value) {
    unsigned char b[8] = {};
    if (Go()) {
      value = 0;
      if (Add(Cache.Read(b, 8)) == 8) {
        std::uint64_t v = 0;  // little-endian: only RF64 has them
        for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(b[i]) << (8 * i);
        value = static_cast<std::int64_t>(v);
      }
    }
    return *this;
  }
  TReadf& Bytes(int count, unsigned char* to = nullptr) {
    if (Go()) {
      if (to) std::memset(to, 0, static_cast<std::size_t>(count));
      Add(Cache.Read(to, count));
    }
    return *this;
  }
  // 'j': the count is taken as an int, whatever was passed.
  TReadf& Jump(std::uint32_t count) {
    if (Go()) {
      const auto by = static_cast<std::int32_t>(count);
      Cache.Jump(by);
      Add(by);
    }
    return *this;
  }
  // 'e' and 'E': the byte order of the numbers that follow
  TReadf& Order(bool big_endian) {
    if (Go()) Cache.BigEndian = big_endian;
    return *this;
  }
  std::uint32_t Count() const { return static_cast<std::uint32_t>(Total); }

 private:
  void Value(std::uint32_t& value, bool big) {
    unsigned char b[4] = {};
    if (!Go()) return;
    value = 0;
    if (Add(Cache.Read(b, 4)) != 4) return;
    value = Tag(reinterpret_cast<const char*>(b));
    if (big) value = value >> 24 | (value >> 8 & 0xFF00) | (value << 8 & 0xFF0000) | value << 24;
  }
  bool Go() { return On = On && Cache.Room(); }
  int Add(int count) {
    Total += count;
    return count;
  }

  THeaderCache& Cache;
  bool On = true;
  int Total = 0;
};

enum class TWalk { Ends, Stalls };

class THeaderWalk {
 public:
  THeaderWalk(TByteStream& stream, std::int64_t size) : Cache(stream, size), Size(size) {}

  // wav_read_header: RIFF, or RIFX with its numbers big-endian
  bool WaveStalls(bool big_endian) {
    Start();
    Cache.BigEndian = big_endian;
    std::uint32_t chunk_size = 0, riff_size = 0;
    bool have_riff = false, have_fmt = false;
    int channels = 0;
    for (bool done = false; !done;) {
      if (Spent()) return true;
      const std::uint32_t jump = chunk_size & 1;
      std::uint32_t marker = 0;
      chunk_size = 0;
      TReadf(Cache).Jump(jump).Marker(marker).Word(chunk_size);
      if (marker == 0 || Cache.Broken) return false;
      switch (marker) {
        case Tag("RIFF"):
        case Tag("RIFX"): {
          if (have_riff) return false;
          have_riff = true;
          riff_size = chunk_size;
          if (Size < static_cast<std::uint32_t>(riff_size + 8)) {
            riff_size = static_cast<std::uint32_t>(Size - 8);
          }
          std::uint32_t wave = 0;
          TReadf(Cache).Marker(wave);  // 'WAVE', as the start of the file was checked
          chunk_size = 0;
          break;
        }
        case Tag("fmt "):       // (the file starts with 'RIFF' or 'RIFX': that came first)
          if (have_fmt) break;  // a second one is not read, nor skipped
          have_fmt = true;
          if (static_cast<std::int32_t>(chunk_size) < 16) return false;
          channels = Channels(chunk_size);
          break;
        case Tag("data"): {
          if (!have_fmt) return false;
          std::int64_t length = chunk_size;
          const std::int64_t offset = Cache.Tell();  // past the chunks before: above 0
          if (chunk_size == 0 && riff_size == 8 && Size > 44) length = Size - offset;
          if (length > Size - offset) length = Size - offset;
          length += chunk_size & 1;
          chunk_size = 0;
          Cache.Seek(length);  // past the samples, beside the cache
          break;
        }
        case Tag("fact"): {
          std::uint32_t frames = 0;
          TReadf(Cache).Word(frames);
          if (chunk_size > 4) TReadf(Cache).Jump(chunk_size - 4);
          break;
        }
        case Tag("PEAK"):
          if (!have_fmt) return false;
          if (chunk_size != 8 + 8 * static_cast<std::uint32_t>(channels)) return false;
          TReadf(Cache).Jump(chunk_size);
          break;
        case Tag("cue "):
          Cue(chunk_size);
          break;
        case Tag("INFO"):
        case Tag("LIST"):
          if (List(chunk_size) == TWalk::Stalls) return true;
          break;
        case Tag("smpl"):
          Sampler(chunk_size);
          break;
        case Tag("acid"): {
          const std::uint32_t length = chunk_size + (chunk_size & 1);
          std::uint32_t value = 0;
          std::uint32_t read = TReadf(Cache).Word(value).Bytes(2).Bytes(2).Word(value).Count();
          read += TReadf(Cache).Word(value).Bytes(2).Bytes(2).Word(value).Count();
          TReadf(Cache).Jump(length - read);
          break;
        }
        case Tag("bext"):
        case Tag("cart"):
          TReadf(Cache).Jump(chunk_size);
          break;
        default:
          // chunks libsndfile knows to pass over, by any size (a file longer than 4 GiB can have
          // a size it takes for a jump back)
          if (IsOneOf(marker, {"PAD ", "iXML", "strc", "afsp", "clm ", "elmo", "levl", "plst",
                               "minf", "elm1", "regn", "ovwf", "inst", "AFAn", "umid", "SyLp",
                               "Cr8r", "JUNK", "_PMX", "DISP", "MEXT", "FLLR"})) {
            TReadf(Cache).Jump(chunk_size);
            break;
          }
          done = Unknown(marker, chunk_size, true);
          break;
      }
      if (chunk_size >= Size || Cache.Tell() >= Size - 4) break;
    }
    return false;
  }

  // svx_read_header (8SVX and 16SV): big-endian, and neither a zero tag nor a size past the
  // file's end stops it. Its jumps by 'ANNO', 'AUTH' and '(c) ' sizes are not checked at all,
  // so a size of 0xFFFFFFF8 goes back onto the chunk's own tag; and once the cache is full, the
  // tag and size it can no longer read stay as they were, and the same chunk comes round for
  // ever.
  bool SvxStalls() {
    Start();
    std::uint32_t marker = 0, chunk_size = 0, channel_bytes = 0;
    bool have_form = false, have_header = false;
    std::size_t name = 0;  // the length of the name libsndfile holds: none through our calls
    for (bool done = false; !done;) {
      if (Spent()) return true;
      TReadf(Cache).Order(true).Marker(marker).Word(chunk_size);
      if (Cache.Broken) return false;
      if (marker == Tag("FORM")) {
        if (have_form) return false;
        have_form = true;
        std::uint32_t type = 0;
        TReadf(Cache).Marker(type);
      } else if (marker == Tag("VHDR")) {
        std::uint32_t value = 0;  // 20 bytes, whatever its size says
        TReadf(Cache)
            .Order(true)
            .Word(value)
            .Word(value)
            .Word(value)
            .Bytes(2)
            .Bytes(1)
            .Bytes(1)
            .Word(value);
        have_header = true;
      } else if (marker == Tag("BODY")) {
        if (!have_header) return false;
        const std::int64_t offset = Cache.Tell();
        Cache.Seek(std::min<std::int64_t>(chunk_size, Size - offset));
      } else if (marker == Tag("NAME")) {
        if (chunk_size == name) {
          TReadf(Cache).Jump(chunk_size);
        } else {
          if (chunk_size > 255) return false;
          std::vector<unsigned char> text(chunk_size + 1, 0);
          TReadf(Cache).Bytes(static_cast<int>(chunk_size), text.data());
          name = std::strlen(reinterpret_cast<const char*>(text.data()));
        }
      } else if (marker == Tag("CHAN")) {
        std::uint32_t channels = 0;
        channel_bytes += TReadf(Cache).Word(channels).Count();  // counted over every 'CHAN'
        TReadf(Cache).Jump(chunk_size - channel_bytes);
      } else if (IsOneOf(marker, {"ANNO", "AUTH", "(c) "})) {
        TReadf(Cache).Jump(chunk_size);
      } else if (chunk_size >= 0xFFFF0000u) {
        done = true;
      } else if (IsPrintable(marker)) {
        TReadf(Cache).Jump(chunk_size);
      } else if (Cache.Tell() & 3) {
        chunk_size = static_cast<std::uint32_t>(Cache.Tell()) & 3;
        TReadf(Cache).Jump(4 - chunk_size);
      } else {
        done = true;
      }
      if (Cache.Tell() >= Size - 4) break;
    }
    return false;
  }

  // aiff_read_header (AIFF and AIFC): big-endian, and jumps by sizes taken as ints that only
  // the stop on a size past the file's length keeps forward, so that in a file longer than
  // 4 GiB an 'FVER' of 0xFFFFFFF8 goes back onto its own tag for ever. The chunks whose readers
  // are followed here are followed exactly; 'MARK', 'COMT', 'basc' and a 'CHAN' map are taken as
  // ending where their size says, and after one of those a walk that never ends is believed only
  // in a file longer than 4 GiB, where the sizes that jump back can come into play.
  bool AiffStalls() {
    Start();
    Cache.BigEndian = true;
    std::uint32_t chunk_size = 0;
    bool found = false, have_form = false, have_comm = false, guessed = false;
    int channels = 0;
    for (bool done = false; !done;) {
      if (Spent()) return !guessed || Size > 0xFFFFFFFFLL;
      const std::uint32_t jump = chunk_size & 1;
      std::uint32_t marker = 0;
      chunk_size = 0;
      TReadf(Cache).Order(true).Jump(jump).Marker(marker).Word(chunk_size);
      if (marker == 0 || Cache.Broken) return false;
      switch (marker) {
        case Tag("FORM"): {
          if (found) return false;
          found = true;
          std::uint32_t type = 0;
          TReadf(Cache).Marker(type);
          have_form = type == Tag("AIFF") || type == Tag("AIFC");
          chunk_size = 0;
          break;
        }
        case Tag("COMM"):
          chunk_size += chunk_size & 1;
          channels = Common(chunk_size);
          if (channels < 1 || channels > 1024) return false;
          found = have_comm = true;
          break;
        case Tag("PEAK"): {
          if (!have_form || !have_comm) return false;
          if (chunk_size != 8 + 8 * static_cast<std::uint32_t>(channels)) return false;
          std::uint32_t value = 0;
          TReadf(Cache).Word(value).Word(value);
          for (int k = 0; k < channels; ++k) TReadf(Cache).Word(value).Word(value);
          break;
        }
        case Tag("SSND"): {
          std::uint32_t offset = 0, block = 0;
          TReadf(Cache).Word(offset).Word(block);
          std::int64_t at = Cache.Tell();
          std::int64_t length = static_cast<std::int64_t>(chunk_size) - 8;
          if (length > Size - at || length < 0) length = Size - at;
          at += offset;
          length -= offset;
          found = true;
          Cache.Seek(at + length - Cache.Tell());  // to the samples' end, beside the cache
          break;
        }
        case Tag("(c) "):
        case Tag("AUTH"):
        case Tag("NAME"):
        case Tag("ANNO"): {
          if (chunk_size == 0) break;
          const std::uint32_t most = marker == Tag("(c) ")   ? 8192
                                     : marker == Tag("AUTH") ? 8191
                                                             : 8190;
          if (chunk_size >= most) return false;
          TReadf(Cache).Bytes(static_cast<int>(chunk_size + (chunk_size & 1)));
          chunk_size += chunk_size & 1;
          break;
        }
        case Tag("APPL"): {
          if (chunk_size == 0) break;
          if (chunk_size >= 8191 || chunk_size < 4) {
            TReadf(Cache).Jump(chunk_size + (chunk_size & 1));
            break;
          }
          std::uint32_t signature = 0;
          TReadf(Cache).Marker(signature).Bytes(
              static_cast<int>(chunk_size + (chunk_size & 1) - 4));
          chunk_size += chunk_size & 1;
          break;
        }
        case Tag("INST"):
          if (chunk_size != 20) {
            TReadf(Cache).Jump(chunk_size);
            break;
          }
          TReadf(Cache).Bytes(6);
          TReadf(Cache).Bytes(2);
          TReadf(Cache).Bytes(2).Bytes(2).Bytes(2);
          TReadf(Cache).Bytes(2).Bytes(2).Bytes(2);
          break;
        case Tag("FVER"):
          found = true;
          TReadf(Cache).Jump(chunk_size);
          break;
        case Tag("SFX!"):
          TReadf(Cache).Jump(chunk_size);
          break;
        case Tag("NONE"):  // libsndfile's mending of a known broken writer's 'COMM'
          chunk_size = (chunk_size >> 24) - 3;
          TReadf(Cache).Jump(chunk_size);
          break;
        case Tag("CHAN"):
          guessed = guessed || chunk_size >= 12;
          TReadf(Cache).Jump(chunk_size);
          break;
        case Tag("MARK"):
        case Tag("COMT"):
        case Tag("basc"):
          guessed = true;
          TReadf(Cache).Jump(chunk_size);
          break;
        default:
          done = Unknown(marker, chunk_size, false);
          break;
      }
      if (chunk_size >= Size || Cache.Tell() >= Size - 8) break;
    }
    return false;
  }

  // rf64_read_header
  bool Rf64Stalls() {
    Start();
    Cache.Index = 12;  // past 'RF64', its size and 'WAVE'
    bool have_ds64 = false;
    std::int64_t ds64_length = 0, riff_size = 0, data_length = -1;  // as sf_open leaves it
    for (bool done = false; !done;) {
      if (Spent()) return true;
      std::uint32_t marker = 0, chunk_size = 0;
      TReadf(Cache).Order(false).Marker(marker).Word(chunk_size);
      if (marker == 0 || Cache.Broken) return false;
      switch (marker) {
        case Tag("ds64"): {
          if (have_ds64) break;  // a second one is not read, nor skipped
          std::int64_t frames = 0;
          std::uint32_t table = 0;
          std::uint32_t read = TReadf(Cache).Long(riff_size).Long(ds64_length).Long(frames).Count();
          read += TReadf(Cache).Word(table).Count();
          read += TReadf(Cache).Jump(table).Count();
          if (chunk_size != read && chunk_size >= read + 4) {
            std::uint32_t next = 0;
            TReadf(Cache).Marker(next);
            TReadf(Cache).Jump(next == Tag("fmt ") ? static_cast<std::uint32_t>(-4)
                                                   : chunk_size - read - 4);
          }
          have_ds64 = true;
          break;
        }
        case Tag("fmt "):
          if (static_cast<std::int32_t>(chunk_size) < 16) return false;
          Channels(chunk_size);
          break;
        case Tag("bext"):
        case Tag("cart"):
        case Tag("PEAK"):
          TReadf(Cache).Jump(chunk_size);
          break;
        case Tag("INFO"):
        case Tag("LIST"):
          if (List(chunk_size) == TWalk::Stalls) return true;
          break;
        case Tag("data"): {
          // without 'ds64', a size of 0xFFFFFFFF leaves the length of the 'data' before
          if (have_ds64) {
            data_length = ds64_length;
          } else if (chunk_size != 0xFFFFFFFFu) {
            data_length = chunk_size;
          }
          const std::int64_t offset = Cache.Tell();  // past the chunks before: above 0
          if (chunk_size == 0 && riff_size == 8 && Size > 44) data_length = Size - offset;
          Cache.Seek(data_length);
          break;
        }
        case Tag("JUNK"):
        case Tag("PAD "):
          TReadf(Cache).Jump(chunk_size);
          break;
        default:
          done = Unknown(marker, chunk_size, false);
          break;
      }
      if ((marker != Tag("data") && chunk_size >= Size) || Cache.Tell() >= Size - 4) break;
    }
    return false;
  }

 private:
  // What sf_open has in the cache when the header walk starts: the 12 bytes that told the format.
  void Start() {
    TReadf(Cache).Bytes(12);
    Cache.Index = 0;
  }

  bool Spent() { return ++Rounds > kMostRounds; }

  // wavlike_read_fmt_chunk, which ends where the size says or refuses the file.
  int Channels(std::uint32_t chunk_size) {
    unsigned char fields[4] = {};
    TReadf(Cache).Bytes(4, fields);
    TReadf(Cache).Jump(chunk_size - 4);
    const int channels = Cache.BigEndian ? fields[2] << 8 | fields[3] : fields[3] << 8 | fields[2];
    return channels;
  }

  // aiff_read_comm_chunk: the channel count, having read as much as the size (made even, and
  // byte-swapped when it looks swapped) asks for.
  int Common(std::uint32_t size) {
    unsigned char count[2] = {};
    std::uint32_t frames = 0, encoding = 0;
    TReadf(Cache).Order(true).Bytes(2, count).Word(frames).Bytes(2).Bytes(10);
    if (size > 0x10000 && (size & 0xFFFF) == 0) size = size >> 24 | (size >> 8 & 0xFF00);
    if (size == 22) {
      TReadf(Cache).Marker(encoding);
    } else if (size >= 24) {
      TReadf(Cache).Marker(encoding).Bytes(1);
      TReadf(Cache).Bytes(static_cast<int>(std::min<std::uint32_t>(size, 8192) - 23));
    }
    return static_cast<std::int16_t>(count[0] << 8 | count[1]);
  }

  // wav_read_smpl_chunk: nine words, then loops of 24 bytes and single bytes while the size,
  // made even, says there are more (so a size short of 36 is read past).
  void Sampler(std::uint32_t chunk_size) {
    const std::uint32_t length = chunk_size + (chunk_size & 1);
    std::uint32_t read = 0, value = 0, loops = 0;
    for (int i = 0; i < 7; ++i) read += TReadf(Cache).Word(value).Count();
    read += TReadf(Cache).Word(loops).Count();
    if (loops == 0 && length == read) return;
    read += TReadf(Cache).Word(value).Count();
    while (loops > 0 && length - read >= 24) {
      const std::uint32_t first = TReadf(Cache).Word(value).Count();
      if (first == 0) break;
      read += first;
      for (int i = 0; i < 5; ++i) read += TReadf(Cache).Word(value).Count();
    }
    if (length == read) return;
    const auto rest = static_cast<std::int32_t>(length - read);
    for (std::int32_t k = 0; k < rest; ++k) {
      const std::uint32_t one = TReadf(Cache).Bytes(1).Count();
      if (one == 0) break;
      read += one;
    }
  }

  // The cue table of wav_read_header: read by its count, then the rest jumped by the size.
  void Cue(std::uint32_t chunk_size) {
    std::uint32_t count = 0;
    std::uint32_t read = TReadf(Cache).Word(count).Count();
    if (count <= 2500) {
      for (; count > 0; --count) {
        std::uint32_t value = 0;
        const std::uint32_t entry = TReadf(Cache)
                                        .Order(false)
                                        .Word(value)
                                        .Word(value)
                                        .Marker(value)
                                        .Word(value)
                                        .Word(value)
                                        .Word(value)
                                        .Count();
        if (entry == 0) break;
        read += entry;
      }
      if (read == chunk_size) return;
    }
    TReadf(Cache).Jump(chunk_size - read);
  }

  // An unknown chunk; true when the walk ends there.
  bool Unknown(std::uint32_t marker, std::uint32_t& chunk_size, bool wave) {
    if (chunk_size >= 0xFFFF0000u) return true;
    if (wave && (marker & 0x00FFFFFFu) == (Tag("TAG ") & 0x00FFFFFFu) &&
        Cache.Tell() - 8 + 128 == Size) {
      chunk_size = 128;
      return true;
    }
    if (IsPrintable(marker)) {
      TReadf(Cache).Jump(chunk_size);
      return false;
    }
    if (Cache.Tell() & 3) {
      TReadf(Cache).Jump(static_cast<std::uint32_t>(-3));
      return false;
    }
    return true;
  }

  // wavlike_subchunk_parse
  TWalk List(std::uint32_t chunk_length) {
    const std::int64_t at = Cache.Seek(0);
    if (chunk_length <= 8) {  // libsndfile's allowance for a known broken writer
      std::uint32_t marker = 0;
      TReadf(Cache).Marker(marker).Jump(chunk_length - 4);
      return TWalk::Ends;
    }
    if (at + chunk_length > Size) chunk_length = static_cast<std::uint32_t>(Size - at);
    std::uint32_t read = 0, chunk_size = 0;
    while (read < chunk_length && !Cache.Broken) {
      if (Spent()) return TWalk::Stalls;
      std::uint32_t chunk = 0;
      const std::uint32_t marker_bytes = TReadf(Cache).Marker(chunk).Count();
      if (marker_bytes == 0) break;
      read += marker_bytes;
      if (chunk == Tag("adtl") || chunk == Tag("INFO")) continue;  // a list's type: no size
      if (chunk == Tag("exif")) {
        if (chunk_length > read) read += Exif(chunk_length - read);
        continue;
      }
      if (chunk == Tag("data")) {
        TReadf(Cache).Jump(static_cast<std::uint32_t>(-4));
        return TWalk::Ends;
      }
      if (chunk == 0) break;
      if (IsOneOf(chunk, {"ISFT", "ICOP", "IARL", "IART", "ICMT", "ICRD", "IENG", "IGNR", "INAM",
                          "IPRD", "ISBJ", "ISRC", "IAUT", "ITRK"})) {
        read += TReadf(Cache).Word(chunk_size).Count();
        chunk_size += chunk_size & 1;
        if (chunk_size >= 2048 || read + chunk_size > chunk_length) break;
        read += TReadf(Cache).Bytes(static_cast<int>(chunk_size)).Count();
      } else if (chunk == Tag("labl")) {
        std::uint32_t mark = 0;
        read += TReadf(Cache).Word(chunk_size).Word(mark).Count();
        chunk_size -= 4;
        chunk_size += chunk_size & 1;
        if (chunk_size < 1 || chunk_size >= 2048 || read + chunk_size > chunk_length) break;
        read += TReadf(Cache).Bytes(static_cast<int>(chunk_size)).Count();
      } else if (IsOneOf(chunk, {"DISP", "ltxt", "note"})) {
        read += TReadf(Cache).Word(chunk_size).Count();
        break;  // the rest of the list is jumped
      } else {
        read += TReadf(Cache).Word(chunk_size).Count();
        chunk_size += chunk_size & 1;
        if (read + chunk_size > chunk_length) break;
        read += TReadf(Cache).Jump(chunk_size).Count();  // backwards from 2 GiB on
      }
    }
    if (chunk_length > read) TReadf(Cache).Jump(chunk_length - read);
    return TWalk::Ends;
  }

  static bool IsPrintable(std::uint32_t tag) {
    for (int i = 0; i < 4; ++i) {
      const unsigned c = tag >> (8 * i) & 0xFF;
      if (c < ' ' || c > '~') return false;
    }
    return true;
  }

  static bool IsOneOf(std::uint32_t tag, std::initializer_list<const char*> names) {
    for (const char* name : names) {
      if (tag == Tag(name)) return true;
    }
    return false;
  }

  // exif_subchunk_parse: what it counts, which for its strings is 4 more than it reads.
  std::uint32_t Exif(std::uint32_t length) {
    std::uint32_t read = 0, dword = 0;
    while (read < length && !Cache.Broken) {
      if (Spent()) break;  // the list's own round counts then says so
      std::uint32_t marker = 0;
      const std::uint32_t marker_bytes = TReadf(Cache).Marker(marker).Count();
      if (marker_bytes == 0) break;
      read += marker_bytes;
      if (marker == Tag("ever")) {
        read += TReadf(Cache).Jump(4).Word(dword).Count();
      } else if (marker == Tag("olym")) {
        read += TReadf(Cache).Word(dword).Count();
        if (dword > length || read + dword > length) continue;
        dword += dword & 1;
        read += TReadf(Cache).Jump(dword).Count();
      } else if (IsOneOf(marker, {"emnt", "emdl", "ecor", "etim", "erel", "eucm"})) {
        read += TReadf(Cache).Word(dword).Count();
        read += 4;
        dword += dword & 1;
        if (dword >= 4096) return read;
        std::vector<unsigned char> text(static_cast<std::size_t>(dword) + 1, 0);
        read += TReadf(Cache).Bytes(static_cast<int>(dword), text.data()).Count();
        text[dword] = 0;
        if (marker == Tag("emdl") &&
            dword == std::strlen(reinterpret_cast<const char*>(text.data()))) {
          read += TReadf(Cache).Jump(2).Count();
        }
        if (dword > length) return read;
      }
    }
    return read;
  }

  THeaderCache Cache;
  std::int64_t Size;
  long Rounds = 0;
};

}  // namespace

bool LibsndfileNeverFinishesOpening(TByteStream& stream, std::int64_t size) {
  unsigned char head[12] = {};
  if (size < 12 || !stream.Seek(0, SEEK_SET) || stream.Read(head, sizeof head) != sizeof head) {
    return false;
  }
  const auto is = [&head](int at, const char* tag) { return std::memcmp(head + at, tag, 4) == 0; };
  THeaderWalk walk(stream, size);
  if (is(8, "WAVE") && (is(0, "RIFF") || is(0, "RIFX"))) return walk.WaveStalls(head[3] == 'X');
  if (is(8, "WAVE") && is(0, "RF64")) return walk.Rf64Stalls();
  if (is(0, "FORM") && (is(8, "AIFF") || is(8, "AIFC"))) return walk.AiffStalls();
  return is(0, "FORM") && (is(8, "8SVX") || is(8, "16SV")) && walk.SvxStalls();
}

}  // namespace adr_impl
