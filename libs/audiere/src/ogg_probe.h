// A quick look at the first Ogg page, so that each Ogg backend opens only its own codec, and a
// walk over a whole stream for the backends that must tell an empty stream from a cut one.
#pragma once

#include <ogg/ogg.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "byte_stream.h"

namespace adr_impl {

// True when the stream, at its start (where every backend is handed it), starts with an Ogg
// page whose first packet begins with magic. The stream is left at its start. Streams that
// multiplex several codecs are left to the library's own probe.
inline bool FirstOggPacketStartsWith(TByteStream& stream, const char* magic) {
  unsigned char head[27 + 255 + 8] = {};
  std::size_t got = stream.Read(head, sizeof head);
  stream.Seek(0, SEEK_SET);
  if (got < 28 || std::memcmp(head, "OggS", 4) != 0) return false;
  std::size_t segments = head[26];
  std::size_t body = 27 + segments;
  std::size_t n = std::strlen(magic);
  return got >= body + n && std::memcmp(head + body, magic, n) == 0;
}

// The first logical stream of an Ogg file as a walk over all its pages finds it.
struct TOggStreamSummary {
  std::int64_t Packets = 0;  // whole packets, headers included
  // The bytes are whole pages, nothing skipped and no partial page at the end, and nothing of
  // the stream follows a page that ends it. (Not every writer sets the end-of-stream flag: a
  // file cut exactly at a page boundary cannot be told from one that ends there.)
  bool Whole = false;
  std::vector<std::string> FirstPackets;  // the first two packets, for a header check
  // A stream begins after the first stream's data began: the file is a chain of streams.
  bool Chained = false;
};

// libogg's walking state, cleared however the walk ends (a copy of a packet can throw).
struct TOggWalk {
  ogg_sync_state Sync;
  ogg_stream_state Logical;
  bool Following = false;
  TOggWalk() { ogg_sync_init(&Sync); }
  ~TOggWalk() {
    if (Following) ogg_stream_clear(&Logical);
    ogg_sync_clear(&Sync);
  }
  TOggWalk(const TOggWalk&) = delete;
  TOggWalk& operator=(const TOggWalk&) = delete;
};

// Walks the whole byte stream; the stream is left at its start.
inline TOggStreamSummary SummariseFirstOggStream(TByteStream& stream) {
  TOggStreamSummary summary;
  TOggWalk walk;
  ogg_sync_state& sync = walk.Sync;
  ogg_stream_state& logical = walk.Logical;
  bool skipped = false, ended = false, past_end = false, data_began = false;
  if (stream.Seek(0, SEEK_SET)) {
    for (;;) {
      ogg_page page;
      int result = ogg_sync_pageout(&sync, &page);
      if (result < 0) {  // skipped garbage while resynchronising
        skipped = true;
        continue;
      }
      if (result == 0) {
        constexpr long kChunk = 8192;
        char* buffer = ogg_sync_buffer(&sync, kChunk);
        std::size_t got = buffer ? stream.Read(buffer, kChunk) : 0;
        if (got == 0) break;
        ogg_sync_wrote(&sync, static_cast<long>(got));
        continue;
      }
      if (!walk.Following) {
        if (!ogg_page_bos(&page)) break;
        ogg_stream_init(&logical, ogg_page_serialno(&page));
        walk.Following = true;
      }
      if (ogg_page_bos(&page) && data_began) summary.Chained = true;
      if (!ogg_page_bos(&page)) data_began = true;
      if (ogg_page_serialno(&page) != logical.serialno) continue;
      if (ended) {
        past_end = true;
        continue;
      }
      ended = ogg_page_eos(&page) != 0;
      ogg_stream_pagein(&logical, &page);
      ogg_packet packet;
      while (ogg_stream_packetout(&logical, &packet) == 1) {
        if (summary.FirstPackets.size() < 2) {
          summary.FirstPackets.emplace_back(reinterpret_cast<const char*>(packet.packet),
                                            static_cast<std::size_t>(packet.bytes));
        }
        ++summary.Packets;
      }
    }
  }
  summary.Whole = walk.Following && !skipped && !past_end && sync.fill == sync.returned;
  stream.Seek(0, SEEK_SET);
  return summary;
}

}  // namespace adr_impl
