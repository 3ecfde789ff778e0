// The compressor handles: each is one record of what a caller has loaded, found by number. The
// table is guarded by a mutex and every record by its own, so calls on different handles never
// wait for each other and a handle released while another thread uses it stays valid until that
// call returns.
#pragma once

#include <cstdint>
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

// Adds the record; its handle (1 or more), or a negative code when memory ran out.
std::int32_t AddManager(std::shared_ptr<TIMAManager> manager);
// The live record of handle, or null.
std::shared_ptr<TIMAManager> FindManager(std::int32_t handle);
// Ends handle; false when it was not live.
bool RemoveManager(std::int32_t handle);

}  // namespace imamgr
