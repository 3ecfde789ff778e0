// The progress line of /compress: on standard error, only when that is a terminal, the share of
// blocks done and the time left, redrawn a few times a second and erased when a track is done.
// Nothing of it reaches a file or a pipe.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "imamgr_abi.h"

struct TCompressProgress {
  bool Shown = false;             // standard error is a terminal and the library reports
  std::int64_t TotalBlocks = 0;   // of every track
  std::int64_t BlocksBefore = 0;  // of the tracks already compressed
  std::chrono::steady_clock::time_point Start;
  std::chrono::steady_clock::time_point LastDrawn;
  bool Drawn = false;
  std::size_t DrawnWidth = 0;  // characters of the line on the terminal
};

// Starts the display for total_blocks blocks; shown only when the library can report and
// standard error is a terminal.
void StartCompressProgress(TCompressProgress& progress, std::int64_t total_blocks);
// The library's report for the track being compressed: context is the TCompressProgress.
void IMA_CALL ReportCompressProgress(void* context, std::int32_t blocks_done,
                                     std::int32_t blocks_total);
// Erases the line after a track (so that the next message line starts clean) and counts the
// track's blocks as done.
void EndTrackProgress(TCompressProgress& progress, std::int64_t track_blocks);

// The line for done of total blocks after elapsed seconds: "xapack: compressing, 42 % of blocks
// done, about 7 s left". Pure, for tests.
std::string CompressProgressLine(std::int64_t done, std::int64_t total, double elapsed_seconds);
