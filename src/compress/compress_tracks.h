// The compression stage: both tracks cut to whole compressor blocks, the sample rate fitted to
// the block, and each buffer's samples replaced by their IMA ADPCM bytes.
#pragma once

#include <cstdint>

#include "compress/block_pool.h"
#include "input/sample_buffer.h"
#include "input/track.h"

// b for a track of `channels` channels, asked of a compressor handle made for the question and
// released again; 0 when the compressor cannot be created or reports less than 1. Writes
// nothing: CompressTracks reports those failures where they belong.
std::int32_t AskSamplesPerBlock(std::int32_t channels);

// On success track 0's SampleRate is the fitted rate, each buffer holds its compressed bytes and
// data_rate is set; both sources are still held. On failure (the line written) both buffers are
// empty, both tracks released, and data_rate and the rate are unchanged.
// pad fills each track's last part block with silence instead of dropping it; a track shorter
// than one block then becomes one block instead of being refused. With pool (a batch), the
// blocks are encoded on the batch's shared threads, and the progress line is the batch's own.
bool CompressTracks(Track& track0, Track& track1, TBuffer& buffer0, TBuffer& buffer1,
                    std::int32_t& data_rate, bool pad = false, TBlockPool* pool = nullptr);
