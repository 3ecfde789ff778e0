// The 18 exported entry points and the optional progress one: argument checks, then the handle's
// record and the codec. No exception leaves this file.
#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "ima_block_codec.h"
#include "ima_handle_table.h"
#include "ima_track_encoder.h"
#include "imamgr_abi.h"

namespace {

using imamgr::TIMAManager;

// The public header and the codec each define these limits, so the build stops if one is changed
// without the other; callers would otherwise be promised block shapes that MakeIMABlockLayout
// refuses.
static_assert(IMA_MAX_CHANNELS == imamgr::kIMAMaxChannels);
static_assert(IMA_MAX_BLOCK_SIZE == imamgr::kIMAMaxBlockBytes);

// Held as 64 bits so that the sample counts compared with it below are compared before they are
// narrowed.
constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();

// Runs body(manager) with the handle's record locked, or answers that the handle is not live.
// Exhausted memory inside body (or a lock that the system fails) becomes
// IMA_HANDLER_OUT_OF_MEMORY.
template <typename Body>
std::int32_t WithManager(std::int32_t handle, Body body) {
  try {
    // This shared pointer keeps the record alive while body runs, even if ReleaseIMAManager drops
    // the handle on another thread meanwhile.
    const std::shared_ptr<TIMAManager> manager = imamgr::IMAHandles().Find(handle);
    if (!manager) return IMA_HANDLER_INVALID_HANDLE;
    // Declared after manager, so it is destroyed first: the mutex is unlocked before what may be
    // the last reference to its record goes. The mutex is not recursive, so body must not call an
    // entry point that locks the same handle.
    std::lock_guard<std::mutex> guard(manager->Lock);
    return body(*manager);
  } catch (...) {  // std::bad_alloc, or std::system_error from the lock
    return IMA_HANDLER_OUT_OF_MEMORY;
  }
}

// Whole blocks only, as the division drops a remainder. BlockBytes cannot be 0 here, because
// GetIMAManager adds a record only after MakeIMABlockLayout has accepted its layout.
std::int64_t LoadedBlocks(const TIMAManager& m, const std::vector<std::uint8_t>& bytes) {
  return static_cast<std::int64_t>(bytes.size()) / m.Layout.BlockBytes;
}

// Blocks are smaller than the samples they hold (at least 9 samples in 8 bytes a channel), so
// the blocks of up to 2^31 - 1 samples, the last one padded, fit 32 bits in bytes and in count.
void ReportProgress(void* context, std::size_t done, std::size_t total) {
  // The context is the record that IMALoadSamples put into the progress. That call holds the
  // record's lock while it encodes, so the callback and its context cannot be exchanged meanwhile,
  // and a callback must not use the same handle through WithManager.
  const auto& m = *static_cast<const TIMAManager*>(context);
  m.ProgressCallback(m.ProgressContext, static_cast<std::int32_t>(done),
                     static_cast<std::int32_t>(total));
}

}  // namespace

extern "C" {

IMA_EXPORT std::int32_t IMA_CALL GetIMAManager(std::int32_t block_size, std::int32_t flags,
                                               std::int32_t channel_count, const void* guid) {
  // The null test comes first because memcmp would read through the pointer; guid must point to at
  // least as many bytes as kIMAManagerGuid has.
  if (guid == nullptr || std::memcmp(guid, kIMAManagerGuid.bytes, sizeof kIMAManagerGuid) != 0) {
    return IMA_HANDLER_UNKNOWN_GUID;
  }
  imamgr::TIMABlockLayout layout;
  if (flags != 0 || !imamgr::MakeIMABlockLayout(block_size, channel_count, layout)) {
    return IMA_HANDLER_INVALID_ARGUMENT;
  }
  std::shared_ptr<TIMAManager> manager;
  try {
    manager = std::make_shared<TIMAManager>();
  } catch (const std::bad_alloc&) {
    return IMA_HANDLER_OUT_OF_MEMORY;
  }
  // The layout is set before Add hands out a handle, so no other call can find the record with an
  // empty layout, whose zero BlockBytes would be divided by.
  manager->Layout = layout;
  return imamgr::IMAHandles().Add(std::move(manager));
}

// It does not wait for the record's lock: a call already running on the handle has its own
// reference and finishes on the record.
IMA_EXPORT std::int32_t IMA_CALL ReleaseIMAManager(std::int32_t handle) {
  return imamgr::IMAHandles().Remove(handle) ? 0 : IMA_HANDLER_INVALID_HANDLE;
}

IMA_EXPORT std::int32_t IMA_CALL IMALoadSamples(std::int32_t handle, const std::int16_t* samples,
                                                std::int32_t count) {
  return WithManager(handle, [&](TIMAManager& m) -> std::int32_t {
    // Whatever happens, what was loaded before is gone.
    m.SamplesLoaded = false;
    // Swapping with an empty vector gives the memory back, where clear() would keep the capacity.
    // It also happens before the new buffer is allocated, so the two tracks never take memory
    // together.
    std::vector<std::uint8_t>().swap(m.Compressed);
    if (count < 0 || (samples == nullptr && count > 0)) return IMA_HANDLER_INVALID_ARGUMENT;
    const auto sample_count = static_cast<std::size_t>(count);
    // They fit 32 bits (see ReportProgress).
    const std::size_t blocks = imamgr::BlocksForSamples(m.Layout, sample_count);
    // Encoded into a local buffer that moves into the record only on success, so every failure
    // leaves the record with nothing loaded rather than a half-written track.
    std::vector<std::uint8_t> compressed;
    try {
      compressed.resize(blocks * static_cast<std::size_t>(m.Layout.BlockBytes));
    } catch (const std::bad_alloc&) {
      return IMA_HANDLER_OUT_OF_MEMORY;
    }
    const int threads = imamgr::EncoderThreadCount(m.Layout, sample_count);
    // It lives on this call's stack and points to the locked record, so EncodeIMATrack must be
    // done with it when it returns.
    imamgr::TIMATrackProgress progress;
    if (m.ProgressCallback != nullptr) {
      progress.Report = ReportProgress;
      progress.Context = &m;
    }
    if (!imamgr::EncodeIMATrack(m.Layout, samples, sample_count, compressed.data(), threads,
                                &progress)) {
      return IMA_HANDLER_OUT_OF_MEMORY;
    }
    m.Compressed = std::move(compressed);
    m.SamplesLoaded = true;
    return 0;
  });
}

IMA_EXPORT std::int32_t IMA_CALL IMAUnloadSamples(std::int32_t handle) {
  return WithManager(handle, [](TIMAManager& m) -> std::int32_t {
    m.SamplesLoaded = false;
    std::vector<std::uint8_t>().swap(m.Compressed);
    return 0;
  });
}

IMA_EXPORT std::int32_t IMA_CALL IMALoadCodes(std::int32_t handle, const std::uint8_t* codes,
                                              std::int32_t size) {
  return WithManager(handle, [&](TIMAManager& m) -> std::int32_t {
    // Dropped before the arguments are checked, so a refused call also leaves no codes loaded.
    std::vector<std::uint8_t>().swap(m.Codes);
    if (size < 0 || (codes == nullptr && size > 0)) return IMA_HANDLER_INVALID_ARGUMENT;
    // A partial block at the end is left out: with 36-byte blocks, a size of 100 keeps 2 blocks,
    // 72 bytes.
    const std::size_t whole = static_cast<std::size_t>(size / m.Layout.BlockBytes) *
                              static_cast<std::size_t>(m.Layout.BlockBytes);
    // Keeps the decoded length within 32 bits, which the cast in IMAGetDecompressedSize relies on.
    // A 36-byte mono block holds 65 samples, so 33038209 blocks pass (2147483585 samples) and one
    // more is refused.
    if (static_cast<std::int64_t>(whole / static_cast<std::size_t>(m.Layout.BlockBytes)) *
            m.Layout.SamplesPerBlock() >
        kInt32Max) {
      return IMA_HANDLER_INVALID_ARGUMENT;
    }
    std::vector<std::uint8_t> copy;
    try {
      copy.assign(codes, codes + whole);
    } catch (const std::bad_alloc&) {
      return IMA_HANDLER_OUT_OF_MEMORY;
    }
    m.Codes = std::move(copy);
    return 0;
  });
}

IMA_EXPORT std::int32_t IMA_CALL IMAUnloadCodes(std::int32_t handle) {
  return WithManager(handle, [](TIMAManager& m) -> std::int32_t {
    std::vector<std::uint8_t>().swap(m.Codes);
    return 0;
  });
}

IMA_EXPORT std::int32_t IMA_CALL IMAGetCompBlockSize(std::int32_t handle) {
  return WithManager(handle, [](TIMAManager& m) -> std::int32_t { return m.Layout.BlockBytes; });
}

IMA_EXPORT std::int32_t IMA_CALL IMAGetDecompBlockSize(std::int32_t handle) {
  return WithManager(handle,
                     [](TIMAManager& m) -> std::int32_t { return m.Layout.SamplesPerBlock(); });
}

IMA_EXPORT std::int32_t IMA_CALL IMAGetCompressedSize(std::int32_t handle) {
  return WithManager(handle, [](TIMAManager& m) -> std::int32_t {
    return static_cast<std::int32_t>(m.Compressed.size());
  });
}

IMA_EXPORT std::int32_t IMA_CALL IMAGetDecompressedSize(std::int32_t handle) {
  return WithManager(handle, [](TIMAManager& m) -> std::int32_t {
    // The cast loses nothing, since IMALoadCodes refuses codes that decode to more than kInt32Max
    // samples.
    return static_cast<std::int32_t>(LoadedBlocks(m, m.Codes) * m.Layout.SamplesPerBlock());
  });
}

IMA_EXPORT std::int32_t IMA_CALL IMAGetCompSizeBySize(std::int32_t handle,
                                                      std::int32_t sample_count) {
  return WithManager(handle, [&](TIMAManager& m) -> std::int32_t {
    if (sample_count < 0) return IMA_HANDLER_INVALID_ARGUMENT;
    // Being 64 bits wide, it keeps the rounding sum below from overflowing when sample_count is
    // near the 32-bit limit. The division rounds up, as a last partial block is still stored
    // whole: 100 samples at 65 a block give (100 + 64) / 65 = 2 blocks, 72 bytes at 36 each.
    const std::int64_t per_block = m.Layout.SamplesPerBlock();
    // Fits 32 bits (see ReportProgress).
    const std::int64_t bytes = (sample_count + per_block - 1) / per_block * m.Layout.BlockBytes;
    return static_cast<std::int32_t>(bytes);
  });
}

IMA_EXPORT std::int32_t IMA_CALL IMAGetDecompSizeBySize(std::int32_t handle,
                                                        std::int32_t compressed_size) {
  return WithManager(handle, [&](TIMAManager& m) -> std::int32_t {
    if (compressed_size < 0) return IMA_HANDLER_INVALID_ARGUMENT;
    // Rounds down, unlike IMAGetCompSizeBySize, to match what IMALoadCodes keeps: 100 bytes in
    // 36-byte mono blocks are 2 blocks, 130 samples. The count covers all channels together, not
    // frames.
    const std::int64_t samples = static_cast<std::int64_t>(compressed_size / m.Layout.BlockBytes) *
                                 m.Layout.SamplesPerBlock();
    return samples > kInt32Max ? IMA_HANDLER_INVALID_ARGUMENT : static_cast<std::int32_t>(samples);
  });
}

IMA_EXPORT std::int32_t IMA_CALL IMACompressBlock(std::int32_t handle, const std::int16_t* samples,
                                                  std::uint8_t* block) {
  return WithManager(handle, [&](TIMAManager& m) -> std::int32_t {
    if (samples == nullptr || block == nullptr) return IMA_HANDLER_INVALID_ARGUMENT;
    // Made at the first block and kept for the next ones, so handles that never compress single
    // blocks do not pay for it. The record's lock keeps two threads from sharing it at once;
    // failed memory here is answered by WithManager.
    if (!m.BlockScratch) m.BlockScratch = std::make_unique<imamgr::TIMAEncoderScratch>();
    imamgr::EncodeIMABlock(m.Layout, samples, block, *m.BlockScratch);
    return 0;
  });
}

IMA_EXPORT std::int32_t IMA_CALL IMADecompressBlock(std::int32_t handle, const std::uint8_t* block,
                                                    std::int16_t* samples) {
  return WithManager(handle, [&](TIMAManager& m) -> std::int32_t {
    if (samples == nullptr || block == nullptr) return IMA_HANDLER_INVALID_ARGUMENT;
    // No sizes are passed, so block must hold BlockBytes bytes and samples must have room for
    // SamplesPerBlock() values, interleaved.
    imamgr::DecodeIMABlock(m.Layout, block, samples);
    return 0;
  });
}

IMA_EXPORT std::int32_t IMA_CALL IMACompress(std::int32_t handle, std::uint8_t* out) {
  return WithManager(handle, [&](TIMAManager& m) -> std::int32_t {
    // With nothing loaded it succeeds without touching out, which may then be null. Otherwise out
    // must have room for IMAGetCompressedSize bytes.
    if (m.Compressed.empty()) return 0;
    if (out == nullptr) return IMA_HANDLER_INVALID_ARGUMENT;
    std::copy(m.Compressed.begin(), m.Compressed.end(), out);
    return 0;
  });
}

IMA_EXPORT std::int32_t IMA_CALL IMADecompress(std::int32_t handle, std::int16_t* out) {
  return WithManager(handle, [&](TIMAManager& m) -> std::int32_t {
    const std::int64_t blocks = LoadedBlocks(m, m.Codes);
    if (blocks == 0) return 0;
    if (out == nullptr) return IMA_HANDLER_INVALID_ARGUMENT;
    const auto block_bytes = static_cast<std::size_t>(m.Layout.BlockBytes);
    const auto per_block = static_cast<std::size_t>(m.Layout.SamplesPerBlock());
    // Each block carries its own predictor and step index in its headers, so it decodes without
    // the one before. The last block is written in full too, so out needs IMAGetDecompressedSize
    // samples, including any padding.
    for (std::size_t b = 0; b < static_cast<std::size_t>(blocks); ++b) {
      imamgr::DecodeIMABlock(m.Layout, m.Codes.data() + b * block_bytes, out + b * per_block);
    }
    return 0;
  });
}

IMA_EXPORT std::int32_t IMA_CALL IsHeaderSupported(std::int32_t major, std::int32_t minor,
                                                   std::int32_t build) {
  // Only the exact version matches; a newer or older build number alone gives 0.
  return major == IMA_VERSION_MAJOR && minor == IMA_VERSION_MINOR && build == IMA_VERSION_BUILD ? 1
                                                                                                : 0;
}

IMA_EXPORT std::int32_t IMA_CALL GetDLLVersion(std::int32_t* major, std::int32_t* minor,
                                               std::int32_t* build) {
  // Each part is optional: a null pointer skips it.
  if (major != nullptr) *major = IMA_VERSION_MAJOR;
  if (minor != nullptr) *minor = IMA_VERSION_MINOR;
  if (build != nullptr) *build = IMA_VERSION_BUILD;
  return 0;
}

IMA_EXPORT std::int32_t IMA_CALL IMASetProgressCallback(std::int32_t handle,
                                                        IMAProgressCallback callback,
                                                        void* context) {
  return WithManager(handle, [&](TIMAManager& m) -> std::int32_t {
    // Used from the next IMALoadSamples on, as this call waits for the lock of one that is
    // running. A null callback turns reports off. Only the context's pointer is kept, so what it
    // points to must outlive the loads that report to it.
    m.ProgressCallback = callback;
    m.ProgressContext = context;
    return 0;
  });
}

}  // extern "C"
