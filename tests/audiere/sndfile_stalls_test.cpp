// The walk that tells which WAV, 8SVX and AIFF files libsndfile would never finish opening, reached
// directly, on files built here. Every file it says libsndfile reads to an end is then opened with
// libsndfile itself, which returns (opened or refused); a file it says would stall is never given
// to libsndfile, which would not return.
#include "sndfile_stalls.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using TBytes = std::vector<std::uint8_t>;

// Bytes in memory, read as a file of `Length` bytes (zeros past the bytes held), whose reads
// fail from `FailAt` on, and seeks past it.
class TMemoryStream : public adr_impl::TByteStream {
 public:
  // The stream only refers to the bytes it is given, so they must outlive it. The length is
  // independent of how many bytes are held, which lets a case of a few hundred bytes stand for a
  // file of 5 GiB without allocating one.
  TMemoryStream(const TBytes& bytes, std::int64_t length, std::int64_t fail_at)
      : Bytes(bytes), Length(length), FailAt(fail_at) {}
  std::size_t Read(void* buffer, std::size_t size) override {
    std::size_t got = 0;
    auto* to = static_cast<std::uint8_t*>(buffer);
    // A read stops at whichever comes first, the end of the file or the failure point, and returns
    // the short count with the position left there. With a failure point of 70, a 12-byte read
    // from 64 returns 6 bytes and the next one returns 0.
    for (; got < size && At < Length && At < FailAt; ++got, ++At) {
      // Past the bytes held but before the length the file reads as zeros, so chunks claimed there
      // look like zero tags of zero size.
      to[got] = At < static_cast<std::int64_t>(Bytes.size()) ? Bytes[At] : 0;
    }
    return got;
  }
  bool Seek(std::int64_t offset, int whence) override {
    // A whence other than SEEK_SET and SEEK_CUR counts from the claimed length, not from the
    // number of bytes held.
    const std::int64_t to = whence == SEEK_SET   ? offset
                            : whence == SEEK_CUR ? At + offset
                                                 : Length + offset;
    // A refused seek leaves the position where it was. Seeking past the length is allowed, as in
    // an ordinary file, and reads there give nothing. Seeking exactly to the failure point also
    // succeeds, so a stream that fails from 0 can be rewound but gives no byte.
    if (to < 0 || to > FailAt) return false;
    At = to;
    return true;
  }
  std::int64_t Tell() override { return At; }

 private:
  // A reference, not a copy: in the test it points into the table of cases, which lives until the
  // loop ends.
  const TBytes& Bytes;
  // The position starts at 0, so each new stream reads from the file's start.
  std::int64_t Length, FailAt, At = 0;
};

// libsndfile's open through calls on the same stream, as the backend makes them.
sf_count_t VioLength(void* user) {
  auto* s = static_cast<TMemoryStream*>(user);
  // The length is found by seeking to the end, so the position is kept and put back: the library
  // may ask for the length between two reads and must go on from where it was.
  const std::int64_t at = s->Tell();
  s->Seek(0, SEEK_END);
  const std::int64_t length = s->Tell();
  s->Seek(at, SEEK_SET);
  return length;
}
// libsndfile expects the new position from a seek, or -1 where it fails, while the stream's own
// seek only says whether it worked, so the position is asked for afterwards.
sf_count_t VioSeek(sf_count_t offset, int whence, void* user) {
  auto* s = static_cast<TMemoryStream*>(user);
  return s->Seek(offset, whence) ? s->Tell() : -1;
}
sf_count_t VioRead(void* ptr, sf_count_t count, void* user) {
  // A count below the one asked for is how libsndfile learns of the end of the file; no separate
  // error is passed on.
  return static_cast<sf_count_t>(
      static_cast<TMemoryStream*>(user)->Read(ptr, static_cast<std::size_t>(count)));
}
sf_count_t VioTell(void* user) {
  return static_cast<TMemoryStream*>(user)->Tell();
}

TBytes Word(std::uint32_t v, bool big) {
  TBytes b;
  // Big-endian takes the top byte first, little-endian the bottom one: 8000 (0x1F40) becomes 00 00
  // 1F 40 or 40 1F 00 00.
  for (int i = 0; i < 4; ++i) b.push_back((v >> (big ? 24 - 8 * i : 8 * i)) & 0xFF);
  return b;
}
// Zeros inside the string are kept, but only where the caller builds it with an explicit length;
// from a bare literal the conversion to std::string stops at the first zero.
TBytes Text(const std::string& s) {
  return TBytes(s.begin(), s.end());
}
TBytes Cat(std::initializer_list<TBytes> parts) {
  TBytes all;
  // An empty part adds nothing, which lets a builder leave out an optional chunk by passing an
  // empty vector.
  for (const TBytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}
// A chunk or a list entry: its tag, the size it claims, then its bytes.
TBytes Chunk(const char* tag, std::uint32_t size, const TBytes& body = {}, bool big = false) {
  // The size is written as given and never compared with the body, so a case can claim more, less,
  // or a value that wraps round 32 bits. The tag must have at least four characters, since exactly
  // four are taken, and the byte order must be that of the file around it.
  return Cat({Text(std::string(tag, 4)), Word(size, big), body});
}
TBytes Sized(const char* tag, const TBytes& body, bool big = false) {
  // The size is that of the body and no pad byte is added after an odd one. A case that needs the
  // pad adds it itself, as the one with a 3-byte 'wxyz' does with a single zero after it.
  return Chunk(tag, static_cast<std::uint32_t>(body.size()), body, big);
}
// 16-bit stereo at 8000 Hz
TBytes Format(bool big = false) {
  // The two-byte counterpart of Word, in the byte order the caller chose.
  const auto half = [big](std::uint16_t v) {
    return big ? TBytes{static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)}
               : TBytes{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
  };
  // The fields must agree with each other: 2 channels of 16 bits make frames of 4 bytes, and 8000
  // frames a second make 32000 bytes a second. The body is 16 bytes, so the whole chunk takes 24.
  return Sized("fmt ",
               Cat({half(1), half(2), Word(8000, big), Word(32000, big), half(4), half(16)}), big);
}
TBytes Audio(bool big = false) {
  // 32 bytes are 8 frames of the 4 bytes that Format declares, and the same 32 is the default data
  // length in Rf64. With its header the chunk takes 40 bytes.
  return Sized("data", TBytes(32, 0), big);
}
TBytes Riff(std::initializer_list<TBytes> chunks, bool big = false) {
  const TBytes body = Cat(chunks);
  // The outer size counts 'WAVE' and the bytes really present, whatever the chunks inside claim,
  // so it is the file's length less 8. Only the damage put into a chunk differs from a well-formed
  // file.
  return Cat({Text(big ? "RIFX" : "RIFF"), Word(static_cast<std::uint32_t>(body.size() + 4), big),
              Text("WAVE"), body});
}
// RF64 with its 'ds64' (the file's and the data's length, a table of `table` bytes), whose size
// may claim more: bytes of its own (`slack`) or those of the next chunk.
TBytes Rf64(std::initializer_list<TBytes> chunks, std::uint32_t ds64_size = 28,
            std::uint32_t table = 0, std::int64_t data_length = 32, bool slack = true,
            std::uint32_t riff_size = 0) {
  // The fixed part is 28 bytes: the file's length in 8 (its upper half left zero), the data's
  // length in 8, a sample count of 8 zeros, and the table's length in 4. The data's length is
  // split into its low and high words, so -1000 is written as 0xFFFFFC18 and then 0xFFFFFFFF.
  TBytes ds64 = Cat({Word(riff_size, false), TBytes(4, 0),
                     Word(static_cast<std::uint32_t>(data_length), false),
                     Word(static_cast<std::uint32_t>(data_length >> 32), false), TBytes(8, 0),
                     Word(table, false)});
  // With a size of 40 and a table of 4, the 28 bytes grow to 40: 4 for the table and 8 of slack.
  // Without slack the body stays at 28, so a claimed size of 36 takes in the next 8 bytes, which
  // are the header of the chunk that follows.
  if (slack && ds64_size > 28 + table) ds64.resize(ds64_size, 'x');  // the table and more
  // In RF64 an outer size of 0xFFFFFFFF means that the real one is to be taken from 'ds64', which
  // is why that chunk comes first.
  return Cat({Text("RF64"), Word(0xFFFFFFFF, false), Text("WAVE"), Chunk("ds64", ds64_size, ds64),
              Cat(chunks)});
}
// 8SVX at 8000 Hz, its chunks after the header, 16 bytes of samples after them.
TBytes Svx(std::initializer_list<TBytes> chunks) {
  // The header is 20 bytes: 16 samples, 8 zeros, the rate 0x1F40 (8000) in two bytes, one octave,
  // no compression, and a volume of 0x10000, which is 1.0 in 16.16 fixed point.
  const TBytes header =
      Cat({Word(16, true), TBytes(8, 0), TBytes{0x1F, 0x40, 1, 0}, Word(0x10000, true)});
  // The caller's chunks stand between the header and the samples, so a walk has the format before
  // it meets them and has not yet reached the audio.
  const TBytes body = Cat({Text("8SVX"), Chunk("VHDR", 20, header, true), Cat(chunks),
                           Chunk("BODY", 16, TBytes(16, 0), true)});
  // The outer size counts the form's type and the chunks, thus the whole file less its first 8
  // bytes.
  return Cat({Text("FORM"), Word(static_cast<std::uint32_t>(body.size()), true), body});
}
// AIFF (or AIFC, with its 'FVER' and an encoding named in 'COMM') of 16-bit stereo at 8000 Hz,
// its chunks after 'COMM', 32 bytes of samples after them.
TBytes Aiff(std::initializer_list<TBytes> chunks, bool aifc = false, std::uint8_t channels = 2) {
  // 'COMM' is 18 bytes: channels, 8 frames, 16 bits, then the rate as an 80-bit float. Its
  // exponent 0x400B less the bias 0x3FFF is 12 and its mantissa 0xFA/0x80 is 1.953125, which times
  // 4096 gives 8000.
  TBytes common =
      Cat({TBytes{0, channels}, Word(8, true), TBytes{0, 16, 0x40, 0x0B, 0xFA}, TBytes(7, 0)});
  // The encoding's name is a Pascal string: a count of 14, the 14 characters, and a zero that
  // makes its 15 bytes even.
  if (aifc) common = Cat({common, Text("NONE"), TBytes{14}, Text("not compressed"), TBytes{0}});
  // 'SSND' starts with an offset and a block size of 4 bytes each, both zero, so its 40 bytes hold
  // 32 of samples: 8 frames of 4 bytes, as 'COMM' says for two channels.
  const TBytes body =
      Cat({Text(aifc ? "AIFC" : "AIFF"),
           aifc ? Chunk("FVER", 4, Word(0xA2805140, true), true) : TBytes{},
           Sized("COMM", common, true), Cat(chunks), Sized("SSND", TBytes(40, 0), true)});
  // The size covers only what is built here. A chunk that a case appends to the result lies after
  // the form's declared end.
  return Cat({Text("FORM"), Word(static_cast<std::uint32_t>(body.size()), true), body});
}
TBytes Notes(int count) {  // annotations of 4 bytes
  TBytes all;
  // Each annotation takes 12 bytes, so 4000 of them make 48000 bytes and 6000 make 72000. These
  // lie on either side of the 65536 bytes of libsndfile's header cache, which is what parts the
  // two cases that use them.
  for (int i = 0; i < count; ++i) {
    const TBytes note = Chunk("ANNO", 4, Text("xap "), true);
    all.insert(all.end(), note.begin(), note.end());
  }
  return all;
}

// An 'INFO' list whose one entry jumps back onto itself.
TBytes Looping(bool big = false) {
  // The entry is 8 bytes of header and nothing more. Its size 0xFFFFFFF8 is -8 in 32 bits, so
  // skipping it from the header's end leads back to the header's start, and the same entry is read
  // again. The entry and the list must have the byte order of the file, or the size would be
  // another number.
  return Sized("LIST", Cat({Text("INFO"), Chunk("abcd", 0xFFFFFFF8, {}, big)}), big);
}

struct TCase {
  const char* Name;
  TBytes Bytes;
  // The answer expected of the walk. It also decides whether the file is handed to libsndfile, so
  // a file wrongly marked false here could keep the whole test from returning.
  bool Stalls;
  // 0 stands for the number of bytes held. Several cases give 5 GiB, since a 32-bit size such as
  // 0xFFFFFFF8 then still points inside the file.
  std::int64_t Length = 0;  // the file's length when longer than its bytes
  // The default never fails. After the 12-byte start, Format (24) and Audio (40), a list begins at
  // byte 76, so a failure at 70 falls in the audio and one at 90 falls two bytes into the list's
  // first entry.
  std::int64_t FailAt = INT64_MAX;
};

// The cases share one body: the walk is asked about each, and the files expected to end are then
// opened with libsndfile as a check on that expectation. The expectations do not abort, so one
// wrong answer leaves the later cases running.
TEST(SndfileStallWalk, SaysWhichOpensNeverFinish) {
  // The explicit length keeps the closing zero, making the text 4 bytes and its entry 12.
  const TBytes xap = Text(std::string("xap\0", 4));
  // A label's text follows a 4-byte number, so the body is 8 bytes and the entry 16.
  const TBytes label = Cat({Word(1, false), Text(std::string("ab\0\0", 4))});
  const TBytes junk = Sized("JUNK", TBytes(8, 0));
  TBytes far;  // chunks whose bytes fill libsndfile's header cache, which holds 64 KiB
  // Each 'JUNK' takes 16 bytes with its header, so 4200 of them make 67200, just over the cache's
  // 65536.
  for (int i = 0; i < 4200; ++i) far.insert(far.end(), junk.begin(), junk.end());
  // Sizes near 4 GiB are jumps back, counted from the end of the entry's own header. 0xFFFFFFDC is
  // -36, which passes that header (8), the label (16) and the text (12) and lands on the first
  // entry again. 0xFFFFFFEC is -20, back over one 12-byte entry and the header. 0xFFFFFFF7 is odd
  // and becomes 0xFFFFFFF8 when made even. A jump that lands elsewhere, such as 0xFFFFFFF0 (-16)
  // four bytes into a 12-byte entry, need not repeat. Changing the length of an entry that is
  // jumped over means changing the size with it.
  const TCase cases[] = {
      {"entry jumping back onto itself", Riff({Looping(), Format(), Audio()}), true},
      {"odd size made even onto itself",
       Riff({Sized("LIST", Cat({Text("INFO"), Chunk("abcd", 0xFFFFFFF7)})), Format(), Audio()}),
       true},
      {"back over a text and a label",
       Riff({Sized("LIST", Cat({Text("adtl"), Sized("ISFT", xap), Sized("labl", label),
                                Chunk("file", 0xFFFFFFDC)})),
             Format(), Audio()}),
       true},
      {"after every chunk libsndfile reads on its way",
       Riff({Format(), Sized("fact", Word(8, false)), Sized("fact", TBytes(8, 0)),
             Sized("TAGx", TBytes(4, 0)), Sized("smpl", TBytes(32, 0)),
             Sized("PEAK", TBytes(24, 0)), Sized("cue ", Cat({Word(1, false), TBytes(24, 0)})),
             Sized("smpl", TBytes(36, 0)), Sized("acid", TBytes(24, 0)),
             Sized("bext", TBytes(8, 0)), Sized("cart", TBytes(8, 0)), Sized("wxyz", TBytes(3, 0)),
             TBytes(1, 0), Sized("JUNK", TBytes(2, 0)), Audio(), Looping()}),
       true},
      {"after damaged cue, smpl and acid chunks",
       Riff({Format(), Sized("cue ", Word(3000, false)),
             // the table's one entry read past the size, and then read again as chunks
             Chunk("cue ", 4, Cat({Word(1, false), Sized("JUNK", TBytes(16, 0))})),
             Chunk("smpl", 12, TBytes(36, 0)),  // nine words read whatever the size
             Chunk("smpl", 60, Cat({TBytes(28, 0), Word(1, false), TBytes(28, 0)})),
             Chunk("acid", 7, TBytes(9, 0)), Looping(), Audio()}),
       true},
      // an unknown tag out of step is read again from its fifth byte on, its size then made of
      // the next tag: the walk goes on only where the file is longer than that
      {"after a second 'fmt ' and a tag out of step",
       Riff({Format(), Sized("fmt ", TBytes(0, 0)), Sized("wxyz", TBytes(2, 0)),
             TBytes{0x80, 0x81, 0x82, 0x83, 0}, Sized("JUNK", TBytes(8, 0)), Audio(), Looping()}),
       true, std::int64_t{2} << 30},
      {"big-endian RIFX", Riff({Looping(true), Format(true), Audio(true)}, true), true},
      {"RF64", Rf64({Format(), Chunk("data", 0xFFFFFFFF, TBytes(32, 0)), Looping()}), true},
      {"RF64 with a 'ds64' table and slack",
       Rf64({Sized("PAD ", TBytes(2, 0)), Format(), Sized("bext", {}), Audio(), Looping()}, 40, 4),
       true},
      {"RF64 with 'fmt ' where its 'ds64' claims slack",
       Rf64({Format(), Audio(), Sized("JUNK", {}), Looping()}, 36, 0, 32, false), true},
      {"RF64 without 'ds64'",
       Cat({Text("RF64"), Word(0xFFFFFFFF, false), Text("WAVE"), Format(), Audio(), Looping()}),
       true},
      {"RF64 'INFO' chunk after 'PEAK' and a chunk it does not know",
       Rf64({Format(), Sized("PEAK", TBytes(24, 0)), Sized("wxyz", TBytes(4, 0)), Audio(),
             Sized("INFO", Cat({Sized("ISFT", xap), Chunk("abcd", 0xFFFFFFEC)}))}),
       true},
      {"RF64 longer than 4 GiB", Rf64({Format(), Chunk("JUNK", 0xFFFFFFF8), Audio()}), true,
       std::int64_t{5} << 30},
      {"RF64 with a second 'ds64'",
       Rf64({Chunk("ds64", 0, {}), Format(), Chunk("cart", 2, TBytes(2, 0)), Audio(), Looping()}),
       true},
      // 'JUNK' of 0xFFFFFFF8 bytes jumps back onto itself once the file is longer than that
      {"WAV longer than 4 GiB", Riff({Format(), Chunk("JUNK", 0xFFFFFFF8), Audio()}), true,
       std::int64_t{5} << 30},

      {"after a jump back past the file's start (longer than 4 GiB)",
       Riff({Format(), Chunk("JUNK", 0xFFFFFF00), Looping(), Audio()}), true,
       std::int64_t{5} << 30},

      {"8SVX annotation jumping back onto itself", Svx({Chunk("ANNO", 0xFFFFFFF8, {}, true)}),
       true},
      {"8SVX author and copyright",
       Svx({Chunk("AUTH", 4, Text("xap "), true), Chunk("(c) ", 0xFFFFFFF8, {}, true)}), true},
      // the cache full, the tag and size it can no longer read stay as they were
      {"AIFF 'FVER' jumping back onto itself (longer than 4 GiB)",
       Aiff({Chunk("FVER", 0xFFFFFFF8, {}, true)}), true, std::int64_t{5} << 30},
      {"AIFF 'SFX!' made even onto itself (longer than 4 GiB)",
       Aiff({Chunk("SFX!", 0xFFFFFFF7, {}, true)}), true, std::int64_t{5} << 30},
      {"AIFF 'INST' of the wrong size back over a name (longer than 4 GiB)",
       Aiff({Sized("NAME", Text("xap "), true), Chunk("INST", 0xFFFFFFEC, {}, true)}), true,
       std::int64_t{5} << 30},
      {"AIFC 'FVER' jumping back after the samples (longer than 4 GiB)",
       Cat({Aiff({}, true), Chunk("FVER", 0xFFFFFFF8, {}, true)}), true, std::int64_t{5} << 30},
      {"AIFF jumping back after a 'MARK' (longer than 4 GiB)",
       Aiff({Sized("MARK", TBytes(2, 0), true), Chunk("FVER", 0xFFFFFFF8, {}, true)}), true,
       std::int64_t{5} << 30},
      {"8SVX of 6000 annotations", Svx({Notes(6000)}), true},

      {"AIFF", Aiff({Sized("NAME", Text("xap "), true), Sized("APPL", Text("xap xap "), true)}),
       false},
      {"AIFF with every chunk its walk reads (longer than 4 GiB)",
       Aiff({Sized("PEAK", TBytes(24, 0), true), Sized("INST", TBytes(20, 0), true),
             Sized("(c) ", Text("xap "), true), Sized("AUTH", Text("xap "), true),
             Sized("APPL", Text("xa"), true), Sized("APPL", TBytes(9000, 'x'), true),
             Sized("CHAN", Text("xap "), true), Sized("COMT", TBytes(2, 0), true),
             Chunk("NONE", 0x07000000, Text("xap "), true), Sized("INST", TBytes(4, 0), true),
             Sized("basc", TBytes(4, 0), true), TBytes{0x80, 0x81, 0x82, 0x83, 0, 0, 0, 0}}),
       false, std::int64_t{5} << 30},
      {"AIFC", Aiff({Sized("ANNO", Text("xap "), true)}, true), false},
      {"AIFF longer than 4 GiB", Aiff({Sized("FVER", Word(0xA2805140, true), true)}), false,
       std::int64_t{5} << 30},
      {"AIFF of 4 GiB less a little", Aiff({Chunk("FVER", 0xFFFFFFF8, {}, true)}), false,
       (std::int64_t{4} << 30) - 64},
      {"AIFF unknown chunk of 4 GiB (longer than 4 GiB)",
       Aiff({Chunk("wxyz", 0xFFFFFFF8, {}, true), Chunk("FVER", 0xFFFFFFF8, {}, true)}), false,
       std::int64_t{5} << 30},
      {"AIFF of no channels (longer than 4 GiB)",
       Aiff({Chunk("FVER", 0xFFFFFFF8, {}, true)}, false, 0), false, std::int64_t{5} << 30},
      {"AIFF name too long (longer than 4 GiB)",
       Aiff({Chunk("NAME", 9000, {}, true), Chunk("FVER", 0xFFFFFFF8, {}, true)}), false,
       std::int64_t{5} << 30},
      {"AIFF 'MARK' jumping back (4 GiB less a little)",
       Aiff({Sized("MARK", TBytes(2, 0), true), Chunk("FVER", 0xFFFFFFF8, {}, true)}), false,
       (std::int64_t{4} << 30) - 64},
      {"8SVX of 4000 annotations", Svx({Notes(4000)}), false},
      {"8SVX names, channels and a header of its own size",
       Cat({Text("FORM"), Word(200, true), Text("16SV"), Chunk("VHDR", 22, TBytes(22, 0), true),
            Chunk("NAME", 0, {}, true), Chunk("NAME", 4, Text("xap"), true),
            Chunk("NAME", 3, Text("xap "), true), Chunk("CHAN", 4, Word(6, true), true),
            Chunk("CHAN", 8, TBytes(8, 0), true), Chunk("wxyz", 2, TBytes(2, 0), true),
            TBytes{0x80, 0x81, 0x82, 0x83, 0, 0, 0, 0, 0, 0},
            Chunk("BODY", 16, TBytes(16, 0), true)}),
       false},
      {"8SVX name too long", Svx({Chunk("NAME", 300, TBytes(300, 'a'), true)}), false},
      {"8SVX ending at a tag it does not know",
       Svx({Chunk("wxyz", 0xFFFF0000, {}, true), Chunk("ANNO", 0xFFFFFFF8, {}, true)}), false},
      {"8SVX ending at a tag in step", Svx({TBytes{0x80, 0x81, 0x82, 0x83, 0, 0, 0, 0}}), false},
      {"8SVX samples before the header",
       Cat({Text("FORM"), Word(40, true), Text("8SVX"), Chunk("BODY", 4, TBytes(4, 0), true),
            Chunk("ANNO", 0xFFFFFFF8, {}, true)}),
       false},
      {"8SVX with a second FORM", Svx({Chunk("FORM", 4, Text("8SVX"), true)}), false},
      {"8SVX cut short", Svx({Chunk("ANNO", 0xFFFFFFF8, {}, true)}), false, 0, 40},

      {"ordinary list",
       Riff({Sized("LIST", Cat({Text("INFO"), Sized("ISFT", xap), Sized("IART", {}),
                                Sized("ICMT", TBytes(2000, 'a'))})),
             Format(), Audio()}),
       false},
      {"ordinary RIFX list",
       Riff({Format(true), Audio(true),
             Sized("LIST", Cat({Text("INFO"), Sized("ISFT", xap, true)}), true)},
            true),
       false},
      {"text longer than its list",
       Riff({Sized("LIST", Cat({Text("INFO"), Chunk("ISFT", 100, xap)})), Format(), Audio()}),
       false},
      {"labl sizes that end lists",
       Riff({Sized("LIST", Cat({Text("adtl"), Chunk("labl", 4, TBytes(4, 0))})),
             Sized("LIST", Cat({Text("adtl"), Chunk("labl", 5000, TBytes(4, 0))})),
             Sized("LIST", Cat({Text("adtl"), Chunk("labl", 100, TBytes(8, 0))})), Format(),
             Audio()}),
       false},
      {"exif ending its list",
       Riff({Sized("LIST", Cat({Text("INFO"), Sized("IART", {}), Text("exif")})),
             Sized("LIST", Cat({Text("INFO"), Text("exif"), Chunk("olym", 6)})), Format(),
             Audio()}),
       false},
      {"exif strings past the list",
       Riff({Format(), Audio(),
             Sized("LIST",
                   Cat({Text("INFO"), Text("exif"),
                        Sized("emdl", Text(std::string("EX\0Z1050", 8))), Chunk("etim", 100)})),
             TBytes(100, 0)}),
       false},
      {"WAV never closed",
       Cat({Text("RIFF"), Word(8, false), Text("WAVE"), Format(), Chunk("data", 0), TBytes(32, 0),
            Looping()}),
       false},
      {"audio claiming more than the file",
       Riff({Format(), Chunk("data", 1000, TBytes(32, 0)), Looping()}), false},
      {"RF64 never closed",
       Rf64({Format(), Chunk("data", 0, TBytes(32, 0)), Looping()}, 28, 0, 32, false, 8), false},
      {"sampler loops past the end",
       Riff({Format(), Audio(),
             Chunk("smpl", 100, Cat({TBytes(28, 0), Word(1, false), TBytes(12, 0)}))}),
       false},
      {"cue entries past the end",
       Riff({Format(), Audio(), Chunk("cue ", 52, Cat({Word(2, false), TBytes(24, 0)}))}), false},
      // the data's length, left unknown, is taken as -1: the walk goes back a byte
      {"RF64 without 'ds64' nor a data size",
       Cat({Text("RF64"), Word(0xFFFFFFFF, false), Text("WAVE"), Format(),
            Chunk("data", 0xFFFFFFFF), Audio(), Looping()}),
       false},
      {"five bytes", Text("RIFFx"), false},
      {"WAVE in an unknown form", Cat({Text("WAVXxxxxWAVE"), Looping()}), false},
      {"a stream that cannot be read", Riff({Looping(), Format(), Audio()}), false, 0, 0},
      {"text entry of 4 GiB",
       Riff({Sized("LIST", Cat({Text("INFO"), Chunk("ISFT", 0xFFFFFFF8)})), Format(), Audio()}),
       false},
      {"size that rounds to nothing",
       Riff({Sized("LIST", Cat({Text("INFO"), Chunk("abcd", 0xFFFFFFFF), Sized("ISFT", xap)})),
             Format(), Audio()}),
       false},
      {"jump back into an entry",
       Riff({Sized("LIST",
                   Cat({Text("INFO"), Sized("ISFT", Text("wxyz")), Chunk("abcd", 0xFFFFFFF0)})),
             Format(), Audio()}),
       false},
      {"jump back before the list",
       Riff({Sized("LIST", Cat({Text("INFO"), Chunk("abcd", 0xFFFFFFE0)})), Format(), Audio()}),
       false},
      {"list of 8 bytes", Riff({Sized("INFO", Chunk("abcd", 0xFFFFFFF8)), Format(), Audio()}),
       false},
      {"labl, note and their sizes",
       Riff({Sized("LIST", Cat({Text("adtl"), Chunk("labl", 2, TBytes(4, 0)), Sized("labl", label),
                                Chunk("note", 0xFFFFFFF8)})),
             Sized("LIST", Cat({Text("adtl"), Sized("labl", label), Sized("ltxt", TBytes(4, 0))})),
             Format(), Audio()}),
       false},
      {"zero tag and audio inside lists",
       Riff({Sized("LIST", Cat({Text("INFO"), TBytes(8, 0), Chunk("abcd", 0xFFFFFFF8)})),
             Sized("LIST", Cat({Text("INFO"), Audio()})), Format(), Audio()}),
       false},
      {"exif strings",
       Riff({Sized("LIST", Cat({Text("exif"), Chunk("ever", 4, Text("0220")), Chunk("olym", 4, xap),
                                Chunk("olym", 400), Sized("emdl", Text("EX-Z1050")), Text("emnt"),
                                Sized("etim", Text("12:00:00.00\0")), TBytes(4, 0), Text("what"),
                                Chunk("eucm", 5000)})),
             Sized("LIST", Cat({Text("INFO"), Text("exif"), Chunk("emdl", 6, Text("EX-Z1")),
                                Chunk("ecor", 4000, TBytes(8, 0))})),
             Format(), Audio()}),
       false},
      // each round through the string counts 4 bytes more than it reads: the count passes the
      // list's end after a few thousand rounds
      {"exif entry in a round that ends",
       Riff({Sized("LIST", Cat({Text("INFO"), Text("exif"), Chunk("erel", 4096),
                                Chunk("abcd", 0xFFFFFFEC)})),
             Format(), Audio()}),
       false},
      {"looping list past libsndfile's header cache", Riff({Format(), far, Looping(), Audio()}),
       false},
      // passed by a seek, the cache's end being where the next bytes go
      {"after a chunk too big to cache",
       Riff({Format(), Sized("JUNK", TBytes(60000, 0)), Looping(), Audio()}), true},
      {"WAV of 4 GiB less a little", Riff({Format(), Chunk("JUNK", 0xFFFFFFF8), Audio()}), false,
       (std::int64_t{4} << 30) - 64},
      {"list in an ID3v1 tag",
       Cat({Riff({Format(), Audio()}), Chunk("TAGx", 0), Looping(), TBytes(100, 0)}), false},
      {"list after the end", Riff({Format(), Audio(), Chunk("wxyz", 0xFFFF0000), Looping()}),
       false},
      {"list after a tag out of step",
       Riff({Format(), Audio(), TBytes{0x80, 0x81, 0x82, 0x83, 0, 0, 0, 0}, Looping()}), false},
      {"list after a size past the end",
       Riff({Format(), Audio(), Chunk("wxyz", 100000), Looping()}), false},
      {"list after a RIFF inside", Riff({Format(), Riff({}), Looping(), Audio()}), false},
      {"list in a RIFF that is not WAVE",
       Cat({Text("RIFF"), Word(100, false), Text("WAVE"), Text("RIFF"), Word(4, false),
            Text("AVI "), Looping()}),
       false},
      {"list after a 'fmt ' too short", Riff({Sized("fmt ", TBytes(8, 0)), Looping()}), false},
      {"list after audio before 'fmt '", Riff({Audio(), Looping(), Format()}), false},
      {"list after a 'PEAK' of the wrong size",
       Riff({Format(), Sized("PEAK", TBytes(8, 0)), Looping(), Audio()}), false},
      {"list after a 'PEAK' before 'fmt '", Riff({Sized("PEAK", TBytes(8, 0)), Looping()}), false},
      {"list after a zero tag", Riff({Format(), Audio(), TBytes(8, 0), Looping()}), false},
      {"RF64 list after a zero tag", Rf64({Format(), Audio(), TBytes(8, 0), Looping()}), false},
      {"RF64 list after the end", Rf64({Format(), Audio(), Chunk("wxyz", 0xFFFF0000), Looping()}),
       false},
      {"RF64 list after a seek before the start",
       Rf64({Format(), Audio(), Looping()}, 28, 0, -1000), false},
      {"list past the end, after sampler bytes",
       Riff({Format(), Audio(), Sized("smpl", TBytes(40, 0)), Chunk("LIST", 1000, Text("INFO"))}),
       false},
      {"RF64 list after a 'fmt ' too short", Rf64({Sized("fmt ", TBytes(8, 0)), Looping()}), false},
      {"list whose bytes cannot be read", Riff({Format(), Audio(), Looping()}), false, 0, 70},
      {"list where the bytes cannot be read", Riff({Format(), Audio(), Looping()}), false, 0, 90},
      {"AIFF", Cat({Text("FORM"), Word(4, true), Text("AIFF"), Looping()}), false},
  };
  for (const TCase& c : cases) {
    // Puts the case's name into a failure's message, which otherwise would show only the shared
    // line in this loop.
    SCOPED_TRACE(c.Name);
    // The long cases come in pairs where the length matters: at 4 GiB less 64 (4294967232) a size
    // of 0xFFFFFFF8 (4294967288) lies past the end, while at 5 GiB it lies inside.
    const std::int64_t length = c.Length ? c.Length : static_cast<std::int64_t>(c.Bytes.size());
    TMemoryStream stream(c.Bytes, length, c.FailAt);
    // The length is passed beside the stream and must be the one the stream was made with, since
    // the walk's answer depends on it.
    EXPECT_EQ(adr_impl::LibsndfileNeverFinishesOpening(stream, length), c.Stalls);
    // The table's expectation is used here, not the walk's answer, so a walk that wrongly reports
    // an ending does not start an open that never returns. Streams that fail part way are checked
    // with the walk alone.
    if (c.Stalls || c.FailAt != INT64_MAX) continue;
    // libsndfile returns on it
    TMemoryStream file(c.Bytes, length, c.FailAt);
    // The order is that of SF_VIRTUAL_IO: length, seek, read, write, tell. Writing can be null
    // because the file is opened for reading only.
    SF_VIRTUAL_IO calls = {VioLength, VioSeek, VioRead, nullptr, VioTell};
    // libsndfile wants the format field zero when it opens for reading, hence the cleared
    // structure.
    SF_INFO info{};
    // A stream of its own is used because the walk has moved the first one. The check is that this
    // call returns at all, so nothing is asserted about its result.
    SNDFILE* opened = sf_open_virtual(&calls, SFM_READ, &info, &file);
    // Null means that libsndfile refused the file, which is as good an ending here as opening it,
    // and leaves nothing to close.
    if (opened) sf_close(opened);
  }
}

}  // namespace
