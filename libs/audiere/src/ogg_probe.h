// A quick look at the first Ogg page, so that each Ogg backend opens only its own codec.
#pragma once

#include <cstdio>
#include <cstring>

#include "byte_stream.h"

namespace adr_impl {

// True when the stream starts with an Ogg page whose first packet begins with magic. Streams
// that multiplex several codecs are left to the library's own probe.
inline bool FirstOggPacketStartsWith(TByteStream& stream, const char* magic) {
  unsigned char head[27 + 255 + 8] = {};
  if (!stream.Seek(0, SEEK_SET)) return false;
  std::size_t got = stream.Read(head, sizeof head);
  stream.Seek(0, SEEK_SET);
  if (got < 28 || std::memcmp(head, "OggS", 4) != 0) return false;
  std::size_t segments = head[26];
  std::size_t body = 27 + segments;
  std::size_t n = std::strlen(magic);
  return got >= body + n && std::memcmp(head + body, magic, n) == 0;
}

}  // namespace adr_impl
