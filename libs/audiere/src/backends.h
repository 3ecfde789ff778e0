// The decoding backends, one per library family. Each probes the stream from its first byte and
// either returns a source that now owns the stream, or null and leaves the stream to the next.
#pragma once

#include <memory>

#include "byte_stream.h"

namespace adr_impl {

using TBackendOpen = adr::SampleSource* (*)(std::unique_ptr<TByteStream>& stream);

adr::SampleSource* OpenSndfileSource(std::unique_ptr<TByteStream>& stream);
adr::SampleSource* OpenFlacSource(std::unique_ptr<TByteStream>& stream);
adr::SampleSource* OpenVorbisfileSource(std::unique_ptr<TByteStream>& stream);
adr::SampleSource* OpenOpusfileSource(std::unique_ptr<TByteStream>& stream);
adr::SampleSource* OpenSpeexSource(std::unique_ptr<TByteStream>& stream);
adr::SampleSource* OpenMpg123Source(std::unique_ptr<TByteStream>& stream);
adr::SampleSource* OpenOpenmptSource(std::unique_ptr<TByteStream>& stream);

// Tries the backends in their order of priority; null when none decodes the stream.
adr::SampleSource* OpenSourceFromStream(std::unique_ptr<TByteStream> stream);

// The formats the backends open, in the text form of AdrGetSupportedFileFormats.
const char* SupportedFileFormats();

}  // namespace adr_impl
