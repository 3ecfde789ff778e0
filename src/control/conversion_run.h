// The conversion run: inputs to tracks, optional compression, the XA file written.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "compress/block_pool.h"
#include "control/command_line.h"

// What a batch asks of a run beside what a single run does.
struct TRunHooks {
  // The batch's compressor threads, shared by its jobs.
  TBlockPool* Pool = nullptr;
  // Called once the tracks are checked, before the new file is made and the tracks are loaded,
  // with the most memory the run will hold; returns once the batch may hold that much.
  std::function<void(std::int64_t bytes)> BeforeLoading;
};

// The most memory a run holds while it converts tracks of these PCM bytes: the samples, the
// compressed blocks beside them, the decoders' and the resampler's working memory.
std::int64_t RunMemoryBytes(std::int64_t pcm_bytes);

// Reports every outcome on the console; has no result. convert (/convert) makes each track fit
// instead of refusing it; pad (/pad) fills a compressed track's last part block with silence;
// allow_damaged (/damaged) converts a track that did not decode whole, with a warning, instead
// of refusing it.
void RunConversion(const std::string& xa_path, const std::string& input0_path,
                   const std::string& input1_path, bool compress, bool parallel,
                   bool convert = false, bool pad = false, const TRunHooks* hooks = nullptr,
                   bool allow_damaged = false);

// RunConversion with a command line's XA name, inputs and options: the one place that hands
// them on, for a single run and for each conversion of a batch alike.
void RunConversion(const TCommandLine& values, const TRunHooks* hooks = nullptr);
