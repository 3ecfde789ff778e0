// Whole sounds held in memory, and the sources that read them.
#pragma once

#include <cstdint>

#include "audiere_abi.h"

namespace adr_impl {

// Null for an unknown format, a count below zero or more than 2 GiB of samples.
adr::SampleBuffer* CreateSampleBuffer(const void* samples, std::int32_t frame_count,
                                      std::int32_t channel_count, std::int32_t sample_rate,
                                      std::int32_t sample_format);
// Reads the source from its start to its length; null for an endless or empty source. The
// caller's references to the source are left as they are.
adr::SampleBuffer* CreateSampleBufferFromSource(adr::SampleSource* source);

}  // namespace adr_impl
