// The byte stream every backend decodes from: a file on disk opened by name, or an adr::File
// handed in by the caller. Backends never see file names, so both paths decode alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "audiere_abi.h"

namespace adr_impl {

class TByteStream {
 public:
  virtual ~TByteStream() = default;
  // Reads up to size bytes; returns how many, 0 at the end or on error.
  virtual std::size_t Read(void* buffer, std::size_t size) = 0;
  // whence is SEEK_SET, SEEK_CUR or SEEK_END; true on success.
  virtual bool Seek(std::int64_t offset, int whence) = 0;
  // Current byte position, -1 on error.
  virtual std::int64_t Tell() = 0;
  // Total size in bytes, -1 when unknown; the position is kept.
  virtual std::int64_t Size();
  // False for a stream that can be read through only once (a pipe's bytes): after
  // ReadForwardOnly() it gives back what the reader has passed, and a seek there fails.
  virtual bool CanRewind() const { return true; }
  // The reader goes forward from here on: a stream that cannot rewind gives back the bytes that
  // lie more than one chunk behind the read position as reads pass them (a look-back for
  // decoders that step back a little).
  virtual void ReadForwardOnly() {}
  // The reader is done: a stream that cannot rewind gives back every byte, and reads nothing
  // more.
  virtual void GiveBackAll() {}
};

// The most a pipe may bring: a 16-bit stereo track the XA file can hold (2^31 - 1 bytes of
// samples) in a WAV file with room for its chunks and tags. Nothing larger could be converted,
// so nothing larger is held in memory.
inline constexpr std::int64_t kMostPipedBytes = (std::int64_t{1} << 31) + (std::int64_t{16} << 20);

// A regular file on disk, read-only and buffered; or a pipe or FIFO (a shell's pipe named as
// /dev/stdin, process substitution), which cannot seek, read whole into memory first so that
// every backend can open it like a file, and given back as it is decoded (it cannot rewind, so
// its source is not seekable). Null when it is missing, a directory or a device, cannot be
// read, or a pipe brings more than most_piped bytes.
std::unique_ptr<TByteStream> OpenDiskStream(const char* path,
                                            std::int64_t most_piped = kMostPipedBytes);
// A stream over the caller's file (not null); it holds a reference to the file while it lives.
std::unique_ptr<TByteStream> WrapFile(adr::File* file);

}  // namespace adr_impl
