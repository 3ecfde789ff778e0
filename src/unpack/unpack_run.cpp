#include "unpack/unpack_run.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "common/console.h"
#include "common/decimal_format.h"
#include "common/ima_binding.h"
#include "common/input_reason.h"
#include "common/library_path.h"
#include "platform/platform.h"
#include "unpack/wav_writer.h"
#include "xa/xa_reader.h"

namespace {

constexpr std::size_t kCopyPiece = std::size_t{1} << 20;
// Blocks handed to the decoder at once: 512 KiB of codes, 2 MiB of samples.
constexpr std::int64_t kDecodeBlocks = 256;

enum class TWavForm { Pcm, ImaAdpcm, Decoded };

struct TTrackOutput {
  int Index = 0;
  std::string Path;
  TXATrackRegion Region;
  TWavForm Form = TWavForm::Pcm;
  std::vector<std::uint8_t> WavHeader;
};

// A compressor handle of the library, released when the run ends.
struct TDecoder {
  std::int32_t Handle = -1;
  std::int32_t SamplesPerBlock = 0;
  TDecoder() = default;
  TDecoder(const TDecoder&) = delete;
  TDecoder& operator=(const TDecoder&) = delete;
  ~TDecoder() {
    if (Handle >= 0) IMAHeader.ReleaseIMAManager(Handle);
  }
};

// The library stays loaded for as long as the run decodes, and no longer.
struct TLoadedLibrary {
  bool Loaded = false;
  TLoadedLibrary() = default;
  TLoadedLibrary(const TLoadedLibrary&) = delete;
  TLoadedLibrary& operator=(const TLoadedLibrary&) = delete;
  ~TLoadedLibrary() {
    if (Loaded) UnloadIMALibrary();
  }
};

void CouldNotRead(const std::string& xa_path, const std::string& reason) {
  WriteLine(FormatMessage("Error: Could not read \"%s\".", xa_path.c_str()));
  if (!reason.empty()) WriteReason(xa_path, reason);
}

// Why a read of the opened XA file failed.
std::string ReadFailure(const platform::InputFile& xa) {
  if (xa.ReadError() != 0) return platform::ErrorText(xa.ReadError());
  return "the file became shorter while it was read";
}

void WriteFailed(const std::string& path, const platform::OutputFile& file) {
  WriteLine(FormatMessage("Error: Writing to \"%s\" failed.", path.c_str()));
  if (file.Error() != 0) WriteReason(path, platform::ErrorText(file.Error()));
}

// Loads the compressor library beside the executable, as xapack does, with its version gate.
bool LoadDecoderLibrary(TLoadedLibrary& library) {
  library.Loaded = true;
  return LoadSupportedIMALibrary(ProgramDirectory());
}

bool OpenDecoder(TDecoder& decoder) {
  decoder.Handle =
      IMAHeader.GetIMAManager(kXACompressedBlockSize, 0, kXAChannels, &kIMAManagerGuid);
  if (decoder.Handle < 0) {
    WriteLine(FormatMessage("Error: Loading IMA compressor failed. Reason: %s.",
                            IMAErrorName(decoder.Handle)));
    return false;
  }
  decoder.SamplesPerBlock =
      IMAHeader.IMAGetDecompSizeBySize(decoder.Handle, kXACompressedBlockSize);
  // Whole stereo frames, or the decoded data is no WAV's.
  if (decoder.SamplesPerBlock < kXAChannels || decoder.SamplesPerBlock % kXAChannels != 0) {
    WriteLine("Error: Loading IMA compressor failed. Reason: invalid block size.");
    return false;
  }
  return true;
}

// Two names for one file: the same file on disk, or, before it exists, the same full path.
bool NameOneFile(const std::string& a, const std::string& b) {
  return platform::SameFile(a, b) || platform::FullPath(a) == platform::FullPath(b);
}

// No output replaces the XA file, and no file takes both tracks.
bool CheckOutputNames(const std::string& xa_path, const std::vector<TTrackOutput>& outputs,
                      const TXALayout& layout) {
  for (const TTrackOutput& output : outputs) {
    if (!layout.Tracks[static_cast<std::size_t>(output.Index)].Present) {
      WriteLine(FormatMessage("Error: The file has no track #%d to write to \"%s\".", output.Index,
                              output.Path.c_str()));
      return false;
    }
    if (platform::SameFile(output.Path, xa_path)) {
      WriteLine(FormatMessage("Error: \"%s\" is the XA file itself, which is never overwritten.",
                              output.Path.c_str()));
      return false;
    }
  }
  if (outputs.size() == 2 && NameOneFile(outputs[0].Path, outputs[1].Path)) {
    WriteLine(FormatMessage("Error: \"%s\" and \"%s\" name one file for both tracks.",
                            outputs[0].Path.c_str(), outputs[1].Path.c_str()));
    return false;
  }
  return true;
}

bool MakeWavHeader(const XAHeader& header, const TDecoder& decoder, TTrackOutput& output) {
  const std::int64_t blocks = output.Region.Size / kXACompressedBlockSize;
  bool fits = false;
  std::int64_t data_bytes = output.Region.Size;
  switch (output.Form) {
    case TWavForm::Pcm:
      fits = MakePcmWavHeader(header.SampleRate, data_bytes, output.WavHeader);
      break;
    case TWavForm::ImaAdpcm:
      fits = MakeImaAdpcmWavHeader(header.SampleRate, kXACompressedBlockSize, blocks,
                                   output.WavHeader);
      break;
    case TWavForm::Decoded:
      data_bytes = blocks * decoder.SamplesPerBlock * 2;
      fits = MakePcmWavHeader(header.SampleRate, data_bytes, output.WavHeader);
      break;
  }
  if (fits) return true;
  if (output.Form != TWavForm::ImaAdpcm && header.SampleRate > kPcmWavMaxRate) {
    WriteLine(FormatMessage(
        "Error: Track #%d cannot be written as WAV: %d Hz is above the %d Hz that a 16-bit "
        "stereo WAV file can state.",
        output.Index, header.SampleRate, kPcmWavMaxRate));
  } else {
    WriteLine(FormatMessage(
        "Error: Track #%d cannot be written as WAV: its %lld bytes of data pass the 4 GiB that "
        "a WAV file holds.",
        output.Index, Wide(data_bytes)));
  }
  return false;
}

// Decodes whole blocks into 16-bit little-endian samples with the library's own decoder; on
// failure, reason says what the library gave.
bool DecodePiece(const TDecoder& decoder, const std::vector<std::uint8_t>& piece,
                 std::vector<std::uint8_t>& out, std::string& reason) {
  const std::int32_t handle = decoder.Handle;
  std::int32_t result =
      IMAHeader.IMALoadCodes(handle, piece.data(), static_cast<std::int32_t>(piece.size()));
  std::int32_t count = result < 0 ? 0 : IMAHeader.IMAGetDecompressedSize(handle);
  std::vector<std::int16_t> samples(count > 0 ? static_cast<std::size_t>(count) : 0);
  if (result >= 0 && count >= 0) result = IMAHeader.IMADecompress(handle, samples.data());
  IMAHeader.IMAUnloadCodes(handle);
  const auto expected =
      static_cast<std::int64_t>(piece.size()) / kXACompressedBlockSize * decoder.SamplesPerBlock;
  if (result < 0) {
    reason = IMAErrorName(result);
    return false;
  }
  if (count != expected) {
    reason =
        FormatMessage("the compressor library decoded %d samples, not %lld", count, Wide(expected));
    return false;
  }
  out.resize(samples.size() * 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    WriteLittleEndian16(&out[i * 2], static_cast<std::uint16_t>(samples[i]));
  }
  return true;
}

// Header, then the track piece by piece; the file is put in place only when all of it is
// written, and an unfinished one is removed.
bool WriteTrack(platform::InputFile& xa, const std::string& xa_path, const TDecoder& decoder,
                const TTrackOutput& output) {
  const char* form = output.Form == TWavForm::Pcm        ? "16-bit PCM"
                     : output.Form == TWavForm::ImaAdpcm ? "IMA ADPCM, as stored"
                                                         : "decoded to 16-bit PCM";
  WriteLine(
      FormatMessage("Track #%d: Writing \"%s\" (%s)", output.Index, output.Path.c_str(), form));
  // Written beside its final name and put in place only whole: a failure leaves an existing
  // file of that name as it was, and nothing of the new one.
  platform::OutputFile file;
  if (!file.Open(output.Path)) {
    WriteLine(FormatMessage("Error: Cannot write to \"%s\".", output.Path.c_str()));
    if (file.Error() != 0) WriteReason(output.Path, platform::ErrorText(file.Error()));
    return false;
  }
  const bool decode = output.Form == TWavForm::Decoded;
  const std::size_t piece_bytes =
      decode ? static_cast<std::size_t>(kDecodeBlocks) * kXACompressedBlockSize : kCopyPiece;
  if (!file.Write(output.WavHeader.data(), output.WavHeader.size())) {
    file.Discard();
    WriteFailed(output.Path, file);
    return false;
  }
  std::vector<std::uint8_t> piece;
  std::vector<std::uint8_t> converted;
  std::string reason;
  for (std::int64_t done = 0; done < output.Region.Size;) {
    const auto length =
        static_cast<std::size_t>(std::min<std::int64_t>(output.Region.Size - done, piece_bytes));
    piece.resize(length);
    if (!xa.ReadAt(output.Region.Offset + done, piece.data(), length)) {
      file.Discard();
      CouldNotRead(xa_path, ReadFailure(xa));
      return false;
    }
    if (decode && !DecodePiece(decoder, piece, converted, reason)) {
      file.Discard();
      WriteLine(FormatMessage("Error: Decoding track #%d failed.", output.Index));
      WriteReason(platform::kIMALibraryName, reason);
      return false;
    }
    const std::vector<std::uint8_t>& bytes = decode ? converted : piece;
    if (!file.Write(bytes.data(), bytes.size())) {
      file.Discard();
      WriteFailed(output.Path, file);
      return false;
    }
    done += static_cast<std::int64_t>(length);
  }
  if (!file.Commit()) {
    WriteFailed(output.Path, file);
    return false;
  }
  return true;
}

// Reads and checks the file; true when it is sound. Writes the description and the problems.
bool DescribeAndCheck(platform::InputFile& xa, const std::string& xa_path, XAHeader& header,
                      TXALayout& layout) {
  WriteLine(FormatMessage("File: \"%s\", %lld bytes", xa_path.c_str(), Wide(xa.Size())));
  if (xa.Size() < static_cast<std::int64_t>(kXAHeaderBytes)) {
    WriteLine(FormatMessage("Error: \"%s\" is %lld bytes long, shorter than the 40-byte header.",
                            xa_path.c_str(), Wide(xa.Size())));
    return false;
  }
  std::array<std::uint8_t, kXAHeaderBytes> bytes{};
  if (!xa.ReadAt(0, bytes.data(), bytes.size())) {
    CouldNotRead(xa_path, ReadFailure(xa));
    return false;
  }
  header = ParseXAHeader(bytes);
  for (const std::string& line : DescribeXAHeader(header, LocaleDecimalSeparatorAtStart())) {
    WriteLine(line);
  }
  std::vector<std::string> problems = CheckXAHeader(header, xa.Size(), layout);
  const TXAReadAt read_at = [&xa](std::int64_t offset, std::uint8_t* data, std::size_t size) {
    return xa.ReadAt(offset, data, size);
  };
  const bool read = CheckXAContent(layout, read_at, problems);
  for (const std::string& line : problems) WriteLine(line);
  if (!read) {
    CouldNotRead(xa_path, ReadFailure(xa));
    return false;
  }
  if (!problems.empty()) return false;
  if (layout.TrailingBytes > 0) {
    WriteLine(FormatMessage("Warning: %lld bytes follow the end of the last track's data.",
                            Wide(layout.TrailingBytes)));
  }
  WriteLine("No errors found.");
  return true;
}

}  // namespace

void RunUnpack(const std::string& xa_path, const std::string& out0, const std::string& out1,
               bool adpcm) {
  platform::InputFile xa;
  if (!xa.Open(xa_path)) {
    CouldNotRead(xa_path, FileAccessReason(xa_path));
    return;
  }
  XAHeader header;
  TXALayout layout;
  if (!DescribeAndCheck(xa, xa_path, header, layout)) return;

  std::vector<TTrackOutput> outputs;
  for (int index = 0; index < 2; ++index) {
    const std::string& path = index == 0 ? out0 : out1;
    if (path.empty()) continue;
    TTrackOutput output;
    output.Index = index;
    output.Path = path;
    output.Region = layout.Tracks[static_cast<std::size_t>(index)];
    output.Form = !layout.Compressed ? TWavForm::Pcm
                  : adpcm            ? TWavForm::ImaAdpcm
                                     : TWavForm::Decoded;
    outputs.push_back(output);
  }
  if (outputs.empty()) return;
  if (!CheckOutputNames(xa_path, outputs, layout)) return;

  // Only decoding needs the compressor library: describing, checking and writing the blocks as
  // they are work without it.
  TLoadedLibrary library;
  TDecoder decoder;
  if (layout.Compressed && !adpcm) {
    if (!LoadDecoderLibrary(library) || !OpenDecoder(decoder)) return;
  }
  // Every header first, so that a track that no WAV file can hold stops the run before any
  // file is written.
  for (TTrackOutput& output : outputs) {
    if (!MakeWavHeader(header, decoder, output)) return;
  }
  for (const TTrackOutput& output : outputs) {
    if (!WriteTrack(xa, xa_path, decoder, output)) return;
  }
}
