// Ogg files taken apart and put together again for the tests of the Ogg backends: pages and
// their fields, the packets of a stream, streams laid into pages of a chosen size, streams
// multiplexed page by page. Checksums are mended by the caller (reliability::FixOggChecksums).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace audiere_test {

// One page's bytes, header and body.
struct TOggPage {
  std::vector<std::uint8_t> Bytes;
  std::int64_t Granule() const;
  void SetGranule(std::int64_t granule);
  std::uint32_t Serial() const;
  void SetSerial(std::uint32_t serial);
  std::uint32_t Sequence() const;
  void SetSequence(std::uint32_t sequence);
  bool Continued() const { return (Bytes[5] & 1) != 0; }
  bool Bos() const { return (Bytes[5] & 2) != 0; }
};

// The whole pages of a file, in order (a partial page at the end is left out).
std::vector<TOggPage> SplitPages(const std::vector<std::uint8_t>& file);
std::vector<std::uint8_t> JoinPages(const std::vector<TOggPage>& pages);

struct TOggPacket {
  std::vector<std::uint8_t> Bytes;
  std::int64_t Granule = -1;  // the stream's granule position at the packet's end, -1: none
};

// The packets of the file's first logical stream, with the granule positions the pages give.
std::vector<TOggPacket> PacketsOf(const std::vector<std::uint8_t>& file);

// The packets laid into pages as a muxer does: each of the first header_packets on pages of
// its own, then the rest running on across pages of at most body_limit bytes (so that a packet
// may span several pages, whose middle ones end no packet and carry granule -1). The granule
// of a packet is taken as given, the last packet's page ends the stream. Checksums are not set.
std::vector<TOggPage> Paginate(const std::vector<TOggPacket>& packets, std::uint32_t serial,
                               int header_packets, std::size_t body_limit);

// Streams multiplexed: every stream's first page, then the other pages taken in turn.
std::vector<TOggPage> Multiplex(const std::vector<std::vector<TOggPage>>& streams);

}  // namespace audiere_test
