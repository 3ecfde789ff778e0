// The compressor handles: each is one record of what a caller has loaded, found by number. The
// table is guarded by a mutex and every record by its own, so calls on different handles never
// wait for each other and a handle released while another thread uses it stays valid until that
// call returns.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "ima_block_codec.h"
#include "imamgr_abi.h"

namespace imamgr {

struct TIMAManager {
  TIMABlockLayout Layout;
  std::mutex Lock;  // held by every entry point that uses the record
  bool SamplesLoaded = false;
  std::vector<std::uint8_t> Compressed;              // the blocks made by IMALoadSamples
  std::vector<std::uint8_t> Codes;                   // the blocks given to IMALoadCodes
  std::unique_ptr<TIMAEncoderScratch> BlockScratch;  // for IMACompressBlock, made on first use
  // Reports of IMALoadSamples, set by IMASetProgressCallback.
  IMAProgressCallback ProgressCallback = nullptr;
  void* ProgressContext = nullptr;
};

// The live records by handle. Handles run from 1 to last_handle and are given out in turn; one
// is not given again until the counter has wrapped past it, so that a stale handle does not reach
// a newer record.
class TIMAHandleTable {
 public:
  explicit TIMAHandleTable(std::int32_t last_handle = std::numeric_limits<std::int32_t>::max())
      : Last(last_handle) {}
  TIMAHandleTable(const TIMAHandleTable&) = delete;
  TIMAHandleTable& operator=(const TIMAHandleTable&) = delete;

  // Adds the record; its handle, or IMA_HANDLER_OUT_OF_MEMORY when memory ran out or every
  // handle is live.
  std::int32_t Add(std::shared_ptr<TIMAManager> manager);
  // The live record of handle, or null.
  std::shared_ptr<TIMAManager> Find(std::int32_t handle);
  // Ends handle; false when it was not live.
  bool Remove(std::int32_t handle);

 private:
  std::int32_t After(std::int32_t handle) const { return handle == Last ? 1 : handle + 1; }

  std::mutex Lock;
  std::map<std::int32_t, std::shared_ptr<TIMAManager>> Live;
  const std::int32_t Last;
  std::int32_t Next = 1;
};

// The library's table: every positive 32-bit handle.
TIMAHandleTable& IMAHandles();

}  // namespace imamgr
