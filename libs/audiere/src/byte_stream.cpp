#include "byte_stream.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "native_file.h"
#include "open_failure.h"

namespace adr_impl {

std::int64_t TByteStream::Size() {
  std::int64_t here = Tell();
  if (here < 0 || !Seek(0, SEEK_END)) return -1;
  std::int64_t end = Tell();
  if (!Seek(here, SEEK_SET)) return -1;
  return end;
}

namespace {

// Some decoders read a few hundred bytes at a time, so small reads go through a buffer; large
// ones go straight to the caller's memory.
class TDiskStream final : public TByteStream {
 public:
  explicit TDiskStream(std::unique_ptr<TNativeFile> file)
      : File(std::move(file)), Buffer(kBufferSize) {}

  std::size_t Read(void* buffer, std::size_t size) override {
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::size_t done = 0;
    while (done < size) {
      if (Begin < End) {
        std::size_t n = std::min(size - done, End - Begin);
        std::memcpy(out + done, Buffer.data() + Begin, n);
        Begin += n;
        done += n;
        continue;
      }
      if (size - done >= kBufferSize) {
        std::int64_t got = ReadRaw(out + done, size - done);
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
        continue;
      }
      std::int64_t got = ReadRaw(Buffer.data(), kBufferSize);
      if (got <= 0) break;
      Begin = 0;
      End = static_cast<std::size_t>(got);
    }
    return done;
  }

  bool Seek(std::int64_t offset, int whence) override {
    std::int64_t target = offset;
    if (whence == SEEK_CUR) {
      target = Tell() + offset;
    } else if (whence == SEEK_END) {
      std::int64_t size = File->Size();
      if (size < 0) return false;
      target = size + offset;
    } else if (whence != SEEK_SET) {
      return false;
    }
    if (target < 0) return false;
    // Within the buffered bytes: only move the read pointer.
    std::int64_t buffer_start = FilePos - static_cast<std::int64_t>(End);
    if (target >= buffer_start && target <= FilePos) {
      Begin = static_cast<std::size_t>(target - buffer_start);
      return true;
    }
    if (File->Seek(target, TNativeSeek::Begin) < 0) return false;
    FilePos = target;
    Begin = End = 0;
    return true;
  }

  std::int64_t Tell() override { return FilePos - static_cast<std::int64_t>(End - Begin); }

 private:
  static constexpr std::size_t kBufferSize = 64 * 1024;

  std::int64_t ReadRaw(void* out, std::size_t size) {
    std::int64_t got = File->Read(out, size);
    if (got > 0) FilePos += got;
    return got;
  }

  std::unique_ptr<TNativeFile> File;
  std::vector<std::uint8_t> Buffer;
  std::size_t Begin = 0;     // next unread byte of Buffer
  std::size_t End = 0;       // bytes held in Buffer
  std::int64_t FilePos = 0;  // the descriptor's position
};

// Bytes read whole from a pipe, held in chunks of a fixed size so that growing never copies what
// is held (a copy would need twice the memory for a moment), and given back chunk by chunk once
// decoding reads forward: the bytes and the samples decoded from them are not held together.
class TMemoryStream final : public TByteStream {
 public:
  static constexpr std::size_t kChunkSize = std::size_t{1} << 20;

  // Reads file to its end; false on a read error or past most bytes.
  bool Fill(TNativeFile& file, std::int64_t most) {
    for (;;) {
      // every chunk but the last is full
      const std::size_t used = static_cast<std::size_t>(Length % kChunkSize);
      if (used == 0) Chunks.emplace_back(new std::uint8_t[kChunkSize]);
      std::int64_t got = file.Read(Chunks.back().get() + used, kChunkSize - used);
      if (got < 0) return false;
      if (got == 0) return true;
      Length += got;
      if (Length > most) return false;
    }
  }

  std::size_t Read(void* buffer, std::size_t size) override {
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::size_t done = 0;
    while (done < size && Position < Length) {
      const auto chunk = static_cast<std::size_t>(Position / static_cast<std::int64_t>(kChunkSize));
      // Given back: a seek never lands there, but GiveBackAll may come first.
      if (chunk < Released) break;
      const auto at = static_cast<std::size_t>(Position % static_cast<std::int64_t>(kChunkSize));
      const std::size_t n = static_cast<std::size_t>(
          std::min<std::int64_t>({static_cast<std::int64_t>(size - done),
                                  static_cast<std::int64_t>(kChunkSize - at), Length - Position}));
      std::memcpy(out + done, Chunks[chunk].get() + at, n);
      done += n;
      Position += static_cast<std::int64_t>(n);
      // Within one read too: a decoder may ask for all of a track's bytes at once.
      if (Forward) {
        const auto behind =
            static_cast<std::size_t>(Position / static_cast<std::int64_t>(kChunkSize));
        GiveBackBefore(behind > 0 ? behind - 1 : 0);
      }
    }
    return done;
  }

  bool Seek(std::int64_t offset, int whence) override {
    const std::int64_t base = whence == SEEK_SET   ? 0
                              : whence == SEEK_CUR ? Position
                              : whence == SEEK_END ? Length
                                                   : -1;
    if (base < 0 || offset < -base || offset > std::numeric_limits<std::int64_t>::max() - base) {
      return false;
    }
    if (base + offset <
        static_cast<std::int64_t>(Released) * static_cast<std::int64_t>(kChunkSize)) {
      return false;
    }
    // Past the end is allowed, as on disk; reading there gives nothing.
    Position = base + offset;
    return true;
  }

  std::int64_t Tell() override { return Position; }

  bool CanRewind() const override { return false; }
  // Nothing is given back here: a decoder may still be about to seek back to where it left off
  // (a rewind at open that it carries out on its next read).
  void ReadForwardOnly() override { Forward = true; }
  void GiveBackAll() override { GiveBackBefore(Chunks.size()); }

 private:
  // chunk is at most Chunks.size(): a read never passes Length.
  void GiveBackBefore(std::size_t chunk) {
    for (; Released < chunk; ++Released) Chunks[Released].reset();
  }

  std::vector<std::unique_ptr<std::uint8_t[]>> Chunks;
  std::int64_t Length = 0;
  std::int64_t Position = 0;
  bool Forward = false;
  std::size_t Released = 0;  // the chunks before this one are given back
};

// The caller's read gives 0 both at the end and on an error. Before the end, as the file's size
// says, it is an error: the file layer notes it, with the error number of the system that the
// read left (none where it left none), as it notes a failed read of a file on disk.
class TFileStream final : public TByteStream {
 public:
  explicit TFileStream(adr::File* file) : File(file) { File->ref(); }
  ~TFileStream() override { File->unref(); }

  std::size_t Read(void* buffer, std::size_t size) override {
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::size_t done = 0;
    while (done < size) {
      std::size_t n = std::min<std::size_t>(size - done, 1 << 30);
      ClearSystemError();
      std::int32_t got = File->read(out + done, static_cast<std::int32_t>(n));
      if (got <= 0) {
        const int error = SystemError();
        if (got < 0 || IsBeforeTheEnd()) NoteFileFailure(error);
        break;
      }
      done += std::min(static_cast<std::size_t>(got), n);
    }
    return done;
  }

  // The last size asked is kept: every decoder asks it before it reads.
  std::int64_t Size() override {
    KnownSize = TByteStream::Size();
    return KnownSize;
  }

  bool Seek(std::int64_t offset, int whence) override {
    if (offset < std::numeric_limits<std::int32_t>::min() ||
        offset > std::numeric_limits<std::int32_t>::max()) {
      return false;
    }
    std::int32_t mode = whence == SEEK_SET   ? adr::File::BEGIN
                        : whence == SEEK_CUR ? adr::File::CURRENT
                        : whence == SEEK_END ? adr::File::END
                                             : -1;
    if (mode < 0) return false;
    return File->seek(static_cast<std::int32_t>(offset), mode) != 0;
  }

  std::int64_t Tell() override { return File->tell(); }

 private:
  // False where the size or the position is unknown: that read may have been the end.
  bool IsBeforeTheEnd() {
    if (KnownSize < 0) return false;
    const std::int64_t here = File->tell();
    return here >= 0 && here < KnownSize;
  }

  adr::File* File;
  std::int64_t KnownSize = -1;
};

}  // namespace

std::unique_ptr<TByteStream> OpenDiskStream(const char* path, std::int64_t most_piped) {
  auto file = std::make_unique<TNativeFile>(path, false, true);
  if (!file->IsOpen()) return nullptr;
  if (file->IsPipe()) {
    auto stream = std::make_unique<TMemoryStream>();
    if (!stream->Fill(*file, most_piped)) return nullptr;
    return stream;
  }
  return std::make_unique<TDiskStream>(std::move(file));
}

std::unique_ptr<TByteStream> WrapFile(adr::File* file) {
  return std::make_unique<TFileStream>(file);
}

}  // namespace adr_impl
