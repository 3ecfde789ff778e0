#include "compress/compress_tracks.h"

#include <string>

#include "common/console.h"
#include "common/decimal_format.h"
#include "common/ima_binding.h"
#include "compress/compress_progress.h"
#include "platform/platform.h"
#include "xa/rate_fit.h"
#include "xa/xa_header.h"

namespace {

bool Fail(Track& track0, Track& track1, TBuffer& buffer0, TBuffer& buffer1) {
  buffer0.Clear();
  buffer1.Clear();
  ReleaseTracks(track0, track1);
  return false;
}

bool FailLoading(const char* reason, Track& track0, Track& track1, TBuffer& buffer0,
                 TBuffer& buffer1) {
  WriteLine(FormatMessage("Error: Loading IMA compressor failed. Reason: %s.", reason));
  return Fail(track0, track1, buffer0, buffer1);
}

// Drops the samples past the last whole block, or with pad fills that block up with silence.
void FitToWholeBlocks(TBuffer& buffer, std::int32_t samples_per_block, bool pad) {
  const std::size_t block_bytes = static_cast<std::size_t>(samples_per_block) * 2;
  const std::size_t blocks = (buffer.Length() + (pad ? block_bytes - 1 : 0)) / block_bytes;
  buffer.SetLength(blocks * block_bytes);  // lengthening adds zeros
}

std::int64_t BlockCount(const TBuffer& buffer, std::int32_t samples_per_block) {
  return static_cast<std::int64_t>(buffer.Length() /
                                   (static_cast<std::size_t>(samples_per_block) * 2));
}

// The compressor encodes the samples it is handed into storage of its own, so the buffer can be
// resized to the compressed length and take the compressed bytes in place. The buffer holds whole
// blocks, and exactly as many must come back. Returns null, or the failure's reason.
const char* CompressBuffer(std::int32_t handle, TBuffer& buffer, std::int32_t samples_per_block,
                           TCompressProgress& progress) {
  const auto* samples = reinterpret_cast<const std::int16_t*>(buffer.Data());
  const std::size_t sample_count = buffer.Length() / 2;
  std::int32_t loaded =
      IMAHeader.IMALoadSamples(handle, samples, static_cast<std::int32_t>(sample_count));
  EndTrackProgress(progress, BlockCount(buffer, samples_per_block));
  if (loaded < 0) return IMAErrorName(loaded);
  const std::int64_t expected_size =
      static_cast<std::int64_t>(sample_count) / samples_per_block * kXACompressedBlockSize;
  std::int32_t compressed_size = IMAHeader.IMAGetCompressedSize(handle);
  const char* reason = nullptr;
  if (compressed_size != expected_size) {
    reason = "invalid compressed size";
  } else {
    buffer.SetLength(static_cast<std::size_t>(compressed_size));
    std::int32_t compressed = IMAHeader.IMACompress(handle, buffer.Data());
    if (compressed < 0) reason = IMAErrorName(compressed);
  }
  IMAHeader.IMAUnloadSamples(handle);
  return reason;
}

// The same on the batch's threads, block by block, into a buffer of the compressed size that
// then takes the samples' place.
const char* CompressBufferOnPool(TBlockPool& pool, std::int32_t channels, TBuffer& buffer,
                                 std::int32_t samples_per_block) {
  const std::int64_t blocks = BlockCount(buffer, samples_per_block);
  TBuffer compressed;
  compressed.SetLength(static_cast<std::size_t>(blocks) * kXACompressedBlockSize);
  const char* reason = pool.Compress(channels, samples_per_block,
                                     reinterpret_cast<const std::int16_t*>(buffer.Data()),
                                     static_cast<std::size_t>(blocks), compressed.Data());
  if (reason == nullptr) buffer.Swap(compressed);
  return reason;
}

// A track with fewer sample values than one block would compress to nothing; an empty track
// stays empty.
bool IsLongEnoughToCompress(int index, const Track& track, std::int32_t samples_per_block) {
  const std::int64_t samples = static_cast<std::int64_t>(track.FrameCount) * track.Channels;
  if (samples == 0 || samples >= samples_per_block) return true;
  const std::int64_t frames_needed =
      (samples_per_block + track.Channels - 1) / static_cast<std::int64_t>(track.Channels);
  WriteLine(
      FormatMessage("Error: Track #%d is too short to compress: %d frames, at least %lld "
                    "are needed.",
                    index, track.FrameCount, static_cast<long long>(frames_needed)));
  return false;
}

void WriteRateWarning(std::int32_t fitted_rate, std::int32_t rate, std::int32_t samples_per_block) {
  std::string distortion = FormatFixedTwoDecimals(RateDistortionPercent(fitted_rate, rate),
                                                  LocaleDecimalSeparatorAtStart());
  std::string line_end(platform::kLineEnd);
  WriteLine(FormatMessage(
      "Warning: Adjusting sample rate to %d Hz (%s %% distortion).%s         Use a multiple of "
      "%d Hz to avoid this.",
      fitted_rate, distortion.c_str(), line_end.c_str(), samples_per_block));
}

}  // namespace

std::int32_t AskSamplesPerBlock(std::int32_t channels) {
  std::int32_t handle =
      IMAHeader.GetIMAManager(kXACompressedBlockSize, 0, channels, &kIMAManagerGuid);
  if (handle < 0) return 0;
  std::int32_t samples_per_block = IMAHeader.IMAGetDecompSizeBySize(handle, kXACompressedBlockSize);
  IMAHeader.ReleaseIMAManager(handle);
  return samples_per_block > 0 ? samples_per_block : 0;
}

bool CompressTracks(Track& track0, Track& track1, TBuffer& buffer0, TBuffer& buffer1,
                    std::int32_t& data_rate, bool pad, TBlockPool* pool) {
  std::int32_t handle =
      IMAHeader.GetIMAManager(kXACompressedBlockSize, 0, track0.Channels, &kIMAManagerGuid);
  if (handle < 0) return FailLoading(IMAErrorName(handle), track0, track1, buffer0, buffer1);

  std::int32_t samples_per_block = IMAHeader.IMAGetDecompSizeBySize(handle, kXACompressedBlockSize);
  if (samples_per_block < 1) {
    IMAHeader.ReleaseIMAManager(handle);
    return FailLoading("invalid block size", track0, track1, buffer0, buffer1);
  }
  std::int32_t rate = track0.SampleRate;
  std::int32_t fitted_rate = FitSampleRate(rate, samples_per_block);
  // A file that declares 0 Hz for audio that has a rate is of no use to its player.
  if (rate > 0 && fitted_rate == 0) {
    IMAHeader.ReleaseIMAManager(handle);
    WriteLine(FormatMessage("Error: Sample rate %d Hz is too low to compress. Use at least %d Hz.",
                            rate, LowestCompressibleRate(samples_per_block)));
    return Fail(track0, track1, buffer0, buffer1);
  }

  if (!pad && (!IsLongEnoughToCompress(0, track0, samples_per_block) ||
               (track1.Source && !IsLongEnoughToCompress(1, track1, samples_per_block)))) {
    IMAHeader.ReleaseIMAManager(handle);
    return Fail(track0, track1, buffer0, buffer1);
  }

  FitToWholeBlocks(buffer0, samples_per_block, pad);
  FitToWholeBlocks(buffer1, samples_per_block, pad);
  const std::int32_t data_rate_before = data_rate;
  data_rate = XADataRate(fitted_rate, true, samples_per_block);
  if (fitted_rate != rate) WriteRateWarning(fitted_rate, rate, samples_per_block);
  track0.SampleRate = fitted_rate;

  TCompressProgress progress;
  if (pool == nullptr) {
    StartCompressProgress(
        progress, BlockCount(buffer0, samples_per_block) + BlockCount(buffer1, samples_per_block));
  }
  if (progress.Shown) {
    IMAHeader.IMASetProgressCallback(handle, ReportCompressProgress, &progress);
  }
  auto compress = [&](TBuffer& buffer) {
    return pool != nullptr ? CompressBufferOnPool(*pool, track0.Channels, buffer, samples_per_block)
                           : CompressBuffer(handle, buffer, samples_per_block, progress);
  };
  WriteLine("Track #0: Compressing");
  const char* failure = compress(buffer0);
  if (failure == nullptr && track1.Source) {
    WriteLine("Track #1: Compressing");
    failure = compress(buffer1);
  }
  IMAHeader.ReleaseIMAManager(handle);
  // What the compressor could not do is reported as a compressor that could not be loaded.
  if (failure != nullptr) {
    track0.SampleRate = rate;
    data_rate = data_rate_before;
    return FailLoading(failure, track0, track1, buffer0, buffer1);
  }
  return true;
}
