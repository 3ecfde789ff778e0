#include "common/input_reason.h"

#include <cstdint>
#include <cstdio>

#include "audiere_abi.h"
#include "platform/platform.h"

namespace {

// Enough for the chunk headers in front of a WAV file's sample data.
constexpr std::size_t kHeadSize = 4096;

struct TSignature {
  std::size_t Offset;
  std::string_view Bytes;
  const char* Description;
  bool Audio;
};

// Firm signatures first; MPEG frames and text are found by rule below.
constexpr TSignature kSignatures[] = {
    {0, "RIFF", nullptr, false},  // by its form type, below
    {0, "RIFX", nullptr, false},  // the same with its numbers big-endian
    {0, "RF64", "an RF64 file", true},
    {0, "FORM", nullptr, false},  // by its form type, below
    {0, "fLaC", "FLAC audio", true},
    {0, "OggS", "an Ogg stream", true},
    {0, "ID3", "MP3 audio with an ID3 tag", true},
    {0, "caff", "a CAF file", true},
    {0, ".snd", "a Sun AU file", true},
    {0, "dns.", "a Sun AU file", true},  // little-endian
    {0, "riff\x2e\x91\xcf\x11", "a Wave64 file", true},
    {0, "Creative Voice File", "a Creative VOC file", true},
    {0, "NIST_1A", "a NIST SPHERE file", true},
    {0, " paf", "an Ensoniq PARIS file", true},
    {0, "fap ", "an Ensoniq PARIS file", true},  // little-endian
    {0, "2BIT", "an AVR file", true},
    {0, "PVF1\n", "a PVF file", true},
    {0, "ALawSoundFile**", "a Psion WVE file", true},
    {0, "MATLAB 5.0 MAT-file", "a MATLAB 5 file", true},
    {0, "Extended Instrument: ", "an XI instrument", true},
    {0, "Extended Module:", "an XM module", true},
    {0, "IMPM", "an IT module", true},
    {44, "SCRM", "an S3M module", true},
    {1080, "M.K.", "a MOD module", true},
    {0, "MThd", "a MIDI file (notes, not sound)", false},
    {4, "ftyp", "an MP4 or M4A file", false},
    {0, "\x1a\x45\xdf\xa3", "a Matroska or WebM file", false},
    {0, "wvpk", "a WavPack file", false},
    {0, "MAC ", "a Monkey's Audio file", false},
    {0, "PK\x03\x04", "a ZIP archive", false},
    {0, "%PDF", "a PDF document", false},
    {0, "\x89PNG", "a PNG image", false},
    {0, "\xff\xd8\xff", "a JPEG image", false},
    {0, "GIF8", "a GIF image", false},
    {0,
     "\x7f"
     "ELF",
     "a program (ELF)", false},
    {0, "\x1f\x8b", "a gzip archive", false},
    {0, "7z\xbc\xaf\x27\x1c", "a 7-Zip archive", false},
    // The first bytes of the magic number that libsndfile writes in either byte order; short,
    // so after every firmer one.
    {0, "\x64\xa3", "an IRCAM file", true},
};

bool StartsWithAt(std::string_view head, std::size_t offset, std::string_view bytes) {
  return head.size() >= offset + bytes.size() && head.substr(offset, bytes.size()) == bytes;
}

// Printable ASCII, blanks and line ends, or UTF-8 sequences: what a text file holds.
bool LooksLikeText(std::string_view head) {
  if (head.empty()) return false;
  std::size_t i = 0;
  while (i < head.size()) {
    auto c = static_cast<unsigned char>(head[i]);
    if (c == '\t' || c == '\n' || c == '\r' || (c >= 0x20 && c < 0x7f)) {
      ++i;
      continue;
    }
    std::size_t length = (c & 0xe0) == 0xc0   ? 2
                         : (c & 0xf0) == 0xe0 ? 3
                         : (c & 0xf8) == 0xf0 ? 4
                                              : 0;
    if (length == 0) return false;
    for (std::size_t k = 1; k < length; ++k) {
      // A sequence cut by the end of the head still counts.
      if (i + k >= head.size()) return true;
      if ((static_cast<unsigned char>(head[i + k]) & 0xc0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

bool IsMpegFrameSync(std::string_view head) {
  return head.size() >= 2 && static_cast<unsigned char>(head[0]) == 0xff &&
         (static_cast<unsigned char>(head[1]) & 0xe0) == 0xe0;
}

std::string FirstBytes(std::string_view head) {
  std::string text;
  for (std::size_t i = 0; i < head.size() && i < 8; ++i) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(head[i]));
    if (!text.empty()) text += ' ';
    text += hex;
  }
  return text;
}

// The reason for what is no readable regular file; empty for one that is.
std::string AccessReason(const platform::TFileStart& head) {
  if (head.IsDirectory) return "Is a directory";
  if (head.Error != 0) return platform::ErrorText(head.Error);
  if (head.IsPipe) return "a pipe, not a file";
  if (!head.IsRegular) return "a device, not a file";
  return {};
}

}  // namespace

std::string DescribeContent(std::string_view head, bool& audio) {
  audio = false;
  for (const TSignature& signature : kSignatures) {
    if (!StartsWithAt(head, signature.Offset, signature.Bytes)) continue;
    if (signature.Bytes == "RIFF") {
      if (StartsWithAt(head, 8, "WAVE")) {
        audio = true;
        return "a RIFF/WAVE file";
      }
      if (StartsWithAt(head, 8, "AVI ")) return "an AVI video";
      if (StartsWithAt(head, 8, "WEBP")) return "a WebP image";
      return "a RIFF file";
    }
    if (signature.Bytes == "RIFX") {
      audio = StartsWithAt(head, 8, "WAVE");
      return audio ? "a RIFX (big-endian WAVE) file" : "a RIFX file";
    }
    if (signature.Bytes == "FORM") {
      if (StartsWithAt(head, 8, "AIFF") || StartsWithAt(head, 8, "AIFC")) {
        audio = true;
        return "an AIFF file";
      }
      if (StartsWithAt(head, 8, "8SVX")) {
        audio = true;
        return "an Amiga 8SVX file";
      }
      if (StartsWithAt(head, 8, "16SV")) {
        audio = true;
        return "an Amiga 16SV file";
      }
      return "an IFF file";
    }
    audio = signature.Audio;
    return signature.Description;
  }
  if (IsMpegFrameSync(head)) {
    audio = true;
    return "MPEG audio";
  }
  if (LooksLikeText(head)) return "text";
  return {};
}

std::string FileAccessReason(const std::string& path) {
  return AccessReason(platform::ReadFileStart(path, 0));
}

std::string InputFailureReason(const std::string& path, const TOpenFailure& failure) {
  const platform::TFileStart head = platform::ReadFileStart(path, kHeadSize);
  // What the path is now comes first: a file gone or a folder is what the user must know. Then
  // what stopped the library, which its bytes cannot show.
  if (!head.IsPipe) {
    if (std::string reason = AccessReason(head); !reason.empty()) return reason;
  }
  if (failure.Kind == adr::OPEN_READ_FAILED) {
    return failure.SystemError != 0 ? platform::ErrorText(failure.SystemError)
                                    : "a read of it failed";
  }
  if (failure.Kind == adr::OPEN_OUT_OF_MEMORY) return "out of memory";
  // What came through a pipe has been read by the library and cannot be looked at again.
  if (head.IsPipe) return "no audio that the decoding library opens came through the pipe";
  if (head.Bytes.empty()) return "the file is empty";
  bool audio = false;
  const std::string kind = DescribeContent(head.Bytes, audio);
  if (audio) {
    return "looks like " + kind +
           ", but the decoding library cannot decode it (damaged, cut short, or an encoding it "
           "lacks)";
  }
  if (!kind.empty()) return "not a format that the decoding library opens: it looks like " + kind;
  return "not a format that the decoding library opens: its first bytes are " +
         FirstBytes(head.Bytes);
}
