#include "control/conversion_run.h"

#include <cstdint>

#include "common/console.h"
#include "compress/compress_tracks.h"
#include "control/xa_name_check.h"
#include "input/sample_buffer.h"
#include "input/track.h"
#include "input/tracks.h"
#include "platform/platform.h"
#include "xa/xa_header.h"

namespace {

// Refuses data the header's 32-bit offsets cannot place, before any file is created.
bool CheckLayout(std::int64_t track0_size, std::int64_t track1_size, Track& track0, Track& track1,
                 TBuffer& buffer0, TBuffer& buffer1) {
  if (XALayoutFits(track0_size, static_cast<bool>(track1.Source), track1_size)) return true;
  WriteLine("Error: The tracks together are too long for an XA file.");
  buffer0.Clear();
  buffer1.Clear();
  ReleaseTracks(track0, track1);
  return false;
}

// With /compress the XA file's size is known once the tracks are loaded (whole blocks of each):
// it is reserved on the new file before the long compression, so that a disk without room for
// it fails at once. On that failure the line is written, the new file removed, both buffers
// emptied and both tracks released.
bool ReserveCompressedFile(platform::OutputFile& file, const std::string& xa_path, Track& track0,
                           Track& track1, TBuffer& buffer0, TBuffer& buffer1, bool pad) {
  const std::int32_t samples_per_block = AskSamplesPerBlock(track0.Channels);
  if (samples_per_block <= 0) return true;  // the compression stage reports it
  auto compressed_size = [&](const TBuffer& buffer) {
    const auto samples = static_cast<std::int64_t>(buffer.Length() / 2);
    const std::int64_t blocks =
        pad ? (samples + samples_per_block - 1) / samples_per_block : samples / samples_per_block;
    return blocks * kXACompressedBlockSize;
  };
  const bool track1_present = static_cast<bool>(track1.Source);
  const std::int64_t size0 = compressed_size(buffer0);
  const std::int64_t size1 = compressed_size(buffer1);
  if (!XALayoutFits(size0, track1_present, size1)) return true;  // refused after compressing
  TXATrackFacts facts;
  facts.Compressed = true;
  facts.Track0Size = static_cast<std::int32_t>(size0);
  facts.Track1Present = track1_present;
  facts.Track1Size = static_cast<std::int32_t>(size1);
  const XAHeader header = ComputeXAHeader(facts);
  const std::int64_t end = size1 > 0   ? header.Track1Offset + size1
                           : size0 > 0 ? header.Track0Offset + size0
                                       : static_cast<std::int64_t>(kXAHeaderBytes);
  if (file.Reserve(end)) return true;
  WriteLine(FormatMessage("Error: Writing to \"%s\" failed.", xa_path.c_str()));
  if (file.Error() != 0) WriteReason(xa_path, platform::ErrorText(file.Error()));
  file.Discard();
  buffer0.Clear();
  buffer1.Clear();
  ReleaseTracks(track0, track1);
  return false;
}

// Header, then each track at its offset, every byte in order: the gap before a track is
// written as zeros rather than skipped, so that an output that cannot seek (a pipe, a FIFO) gets
// exactly the bytes a file gets; the file ends with its last byte of data, as one written with
// holes does. Every step is attempted even after a failure; the result says whether all
// succeeded.
bool WriteXAFile(platform::OutputFile& file, const XAHeader& header, const TBuffer& buffer0,
                 const TBuffer& buffer1, bool track1_present) {
  static constexpr std::uint8_t kZeros[kXATrackAlignment] = {};
  bool ok = true;
  auto note = [&ok](bool step_ok) { ok = step_ok && ok; };
  std::int64_t at = 0;
  auto write_at = [&](std::int64_t offset, const std::uint8_t* data, std::size_t size) {
    if (size == 0) return;
    // A gap is shorter than one alignment unit.
    if (offset > at) note(file.Write(kZeros, static_cast<std::size_t>(offset - at)));
    note(file.Write(data, size));
    at = offset + static_cast<std::int64_t>(size);
  };
  const auto header_bytes = SerializeXAHeader(header);
  write_at(0, header_bytes.data(), header_bytes.size());
  note(TryWriteLine("Track #0: Writing"));
  write_at(header.Track0Offset, buffer0.Data(), buffer0.Length());
  if (track1_present) {
    note(TryWriteLine("Track #1: Writing"));
    write_at(header.Track1Offset, buffer1.Data(), buffer1.Length());
  }
  return ok;
}

}  // namespace

void RunConversion(const TCommandLine& values, const TRunHooks* hooks) {
  RunConversion(values.XAFile, values.InFile0, values.InFile1, values.Compress, values.Parallel,
                values.Convert, values.Pad, hooks, values.Damaged);
}

std::int64_t RunMemoryBytes(std::int64_t pcm_bytes) {
  // A third more than the samples: the compressed blocks are a quarter of them, and the rest is
  // the margin of the decoders' own buffers; 16 MiB for everything else.
  return pcm_bytes + (pcm_bytes + 2) / 3 + (std::int64_t{16} << 20);
}

void RunConversion(const std::string& xa_path, const std::string& input0_path,
                   const std::string& input1_path, bool compress, bool parallel, bool convert,
                   bool pad, const TRunHooks* hooks, bool allow_damaged) {
  if (!CheckXAName(xa_path, input0_path, input1_path)) return;
  Track track0;
  Track track1;
  TBuffer buffer0;
  TBuffer buffer1;
  if (!OpenTracks(input0_path, input1_path, track0, track1)) return;
  TTrackFit fit;
  fit.Convert = convert;
  if (convert && compress) fit.SamplesPerBlock = AskSamplesPerBlock(2);
  if (!CheckTrackFormats(track0, track1, fit)) return;
  const bool track1_present = static_cast<bool>(track1.Source);
  // Raw data keeps its loaded size, so an unplaceable pair is refused before loading it.
  if (!compress &&
      !CheckLayout(SampleBytes(track0), SampleBytes(track1), track0, track1, buffer0, buffer1)) {
    return;
  }

  // The new file is made before the long work, so that a folder it cannot be made in fails at
  // once; it takes the XA name only once it is written whole, and goes with `file` otherwise.
  if (hooks != nullptr && hooks->BeforeLoading) {
    hooks->BeforeLoading(RunMemoryBytes(SampleBytes(track0) + SampleBytes(track1)));
  }
  platform::OutputFile file;
  if (!file.Open(xa_path)) {
    WriteLine(FormatMessage("Error: Cannot write to \"%s\".", xa_path.c_str()));
    if (file.Error() != 0) WriteReason(xa_path, platform::ErrorText(file.Error()));
    ReleaseTracks(track0, track1);
    return;
  }
  const TInputNames names{input0_path, input1_path};
  if (!LoadTrackSamples(track0, track1, buffer0, buffer1, names, allow_damaged)) {
    file.Discard();  // nothing written: an old XA file of that name stays as it was
    return;
  }

  std::int32_t data_rate = 0;
  if (compress) {
    if (!ReserveCompressedFile(file, xa_path, track0, track1, buffer0, buffer1, pad)) return;
    if (!CompressTracks(track0, track1, buffer0, buffer1, data_rate, pad,
                        hooks != nullptr ? hooks->Pool : nullptr)) {
      return;
    }
    if (!CheckLayout(static_cast<std::int64_t>(buffer0.Length()),
                     static_cast<std::int64_t>(buffer1.Length()), track0, track1, buffer0,
                     buffer1)) {
      return;
    }
  }

  TXATrackFacts facts;
  facts.Parallel = parallel;
  facts.Compressed = compress;
  facts.SampleRate = track0.SampleRate;
  facts.DataRate = data_rate;
  facts.Track0Size = static_cast<std::int32_t>(buffer0.Length());
  facts.Track1Present = track1_present;
  facts.Track1Size = static_cast<std::int32_t>(buffer1.Length());
  const XAHeader header = ComputeXAHeader(facts);

  bool written = WriteXAFile(file, header, buffer0, buffer1, track1_present);
  if (written) {
    written = file.Commit();
  } else {
    file.Discard();
  }
  if (!written) {
    WriteLine(FormatMessage("Error: Writing to \"%s\" failed.", xa_path.c_str()));
    if (file.Error() != 0) WriteReason(xa_path, platform::ErrorText(file.Error()));
  }
  buffer0.Clear();
  buffer1.Clear();
  ReleaseTracks(track0, track1);
}
