/*
 * Works on Ogg data at two levels. SplitPages and JoinPages copy whole pages, whose header fields
 * the setters change in place at fixed offsets; PacketsOf has libogg put packets together from
 * pages, and Paginate goes the other way with lacing and headers of its own. No checksum is
 * computed here, so pages that were edited or laid out anew must be mended before PacketsOf or a
 * decoder reads them.
 */
#include "ogg_pages.h"

#include <ogg/ogg.h>

#include <algorithm>
#include <cstring>

namespace audiere_test {
namespace {

std::uint64_t GetLe(const std::vector<std::uint8_t>& bytes, std::size_t at, int width) {
  std::uint64_t value = 0;
  for (int i = 0; i < width; ++i) value |= static_cast<std::uint64_t>(bytes[at + i]) << (8 * i);
  return value;
}

void PutLe(std::vector<std::uint8_t>& bytes, std::size_t at, int width, std::uint64_t value) {
  for (int i = 0; i < width; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

std::int64_t TOggPage::Granule() const {
  // The cast turns a field of all ones into -1, the mark of a page that ends no packet.
  return static_cast<std::int64_t>(GetLe(Bytes, 6, 8));
}
void TOggPage::SetGranule(std::int64_t granule) {
  PutLe(Bytes, 6, 8, static_cast<std::uint64_t>(granule));
}
std::uint32_t TOggPage::Serial() const {
  return static_cast<std::uint32_t>(GetLe(Bytes, 14, 4));
}
void TOggPage::SetSerial(std::uint32_t serial) {
  PutLe(Bytes, 14, 4, serial);
}
std::uint32_t TOggPage::Sequence() const {
  return static_cast<std::uint32_t>(GetLe(Bytes, 18, 4));
}
void TOggPage::SetSequence(std::uint32_t sequence) {
  PutLe(Bytes, 18, 4, sequence);
}

std::vector<TOggPage> SplitPages(const std::vector<std::uint8_t>& file) {
  std::vector<TOggPage> pages;
  std::size_t at = 0;
  // Stops at the first bytes that do not begin a page, so anything after them is left out as well.
  while (at + 27 <= file.size() && std::memcmp(file.data() + at, "OggS", 4) == 0) {
    const std::size_t segments = file[at + 26];
    // The lacing table has to be there in full before the loop below adds it up.
    if (at + 27 + segments > file.size()) break;
    std::size_t length = 27 + segments;
    for (std::size_t s = 0; s < segments; ++s) length += file[at + 27 + s];
    if (at + length > file.size()) break;
    pages.push_back(
        {std::vector<std::uint8_t>(file.begin() + static_cast<std::ptrdiff_t>(at),
                                   file.begin() + static_cast<std::ptrdiff_t>(at + length))});
    at += length;
  }
  return pages;
}

std::vector<std::uint8_t> JoinPages(const std::vector<TOggPage>& pages) {
  std::vector<std::uint8_t> file;
  for (const TOggPage& page : pages) file.insert(file.end(), page.Bytes.begin(), page.Bytes.end());
  return file;
}

std::vector<TOggPacket> PacketsOf(const std::vector<std::uint8_t>& file) {
  std::vector<TOggPacket> packets;
  ogg_sync_state sync;
  ogg_sync_init(&sync);
  char* buffer = ogg_sync_buffer(&sync, static_cast<long>(file.size()));
  std::memcpy(buffer, file.data(), file.size());
  ogg_sync_wrote(&sync, static_cast<long>(file.size()));
  ogg_stream_state stream;
  bool following = false;
  ogg_page page;
  // The whole file is already in the buffer, so 0 (more data wanted) means its end. A result of
  // -1, for bytes skipped or a bad checksum, also ends the loop.
  while (ogg_sync_pageout(&sync, &page) == 1) {
    // The first page chooses the stream; pages with another serial number are passed over below.
    if (!following) {
      ogg_stream_init(&stream, ogg_page_serialno(&page));
      following = true;
    }
    if (ogg_page_serialno(&page) != stream.serialno) continue;
    ogg_stream_pagein(&stream, &page);
    ogg_packet packet;
    while (ogg_stream_packetout(&stream, &packet) == 1) {
      // The bytes are copied because the packet points into libogg's own buffer, which the next
      // page may overwrite. libogg gives a granule position to the last packet that ends on a page
      // and -1 to the others.
      packets.push_back({std::vector<std::uint8_t>(packet.packet, packet.packet + packet.bytes),
                         packet.granulepos});
    }
  }
  // The stream state is set up only once a page has been found; clearing it before that would free
  // uninitialised pointers.
  if (following) ogg_stream_clear(&stream);
  ogg_sync_clear(&sync);
  return packets;
}

// lacing and body collect the page being laid until end_page turns them into a page and empties
// them.
std::vector<TOggPage> Paginate(const std::vector<TOggPacket>& packets, std::uint32_t serial,
                               int header_packets, std::size_t body_limit) {
  std::vector<TOggPage> pages;
  std::vector<std::uint8_t> lacing, body;
  bool continued = false;  // the page being laid starts inside a packet
  std::int64_t granule = -1;
  auto end_page = [&](bool last) {
    TOggPage page;
    page.Bytes.assign(27, 0);
    std::memcpy(page.Bytes.data(), "OggS", 4);
    // The flag bits: 1 for a page that starts inside a packet, 2 for the first page of the stream,
    // 4 for the last.
    page.Bytes[5] =
        static_cast<std::uint8_t>((continued ? 1 : 0) | (pages.empty() ? 2 : 0) | (last ? 4 : 0));
    page.SetGranule(granule);
    page.SetSerial(serial);
    page.SetSequence(static_cast<std::uint32_t>(pages.size()));
    page.Bytes[26] = static_cast<std::uint8_t>(lacing.size());
    page.Bytes.insert(page.Bytes.end(), lacing.begin(), lacing.end());
    page.Bytes.insert(page.Bytes.end(), body.begin(), body.end());
    pages.push_back(std::move(page));
    lacing.clear();
    body.clear();
    granule = -1;
  };
  for (std::size_t p = 0; p < packets.size(); ++p) {
    const std::vector<std::uint8_t>& bytes = packets[p].Bytes;
    const bool header = static_cast<int>(p) < header_packets;
    // Segments of 255 bytes, then one shorter (0 when the length is a multiple of 255).
    for (std::size_t at = 0, n = 255; n == 255; at += n) {
      // The segment count is one byte, hence 255 at most. The body limit is tested before a
      // segment goes in, so a page can run past it: with a limit of 300, a packet of 600 bytes
      // that starts a page gives a body of 510 bytes and then one of 90.
      if (lacing.size() == 255 || (!header && body.size() >= body_limit)) {
        end_page(false);
        // Set after end_page, which still needs the old value for the page it closes.
        continued = at > 0;
      }
      n = std::min<std::size_t>(255, bytes.size() - at);
      lacing.push_back(static_cast<std::uint8_t>(n));
      body.insert(body.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                  bytes.begin() + static_cast<std::ptrdiff_t>(at + n));
    }
    // Taken over only once the whole packet is laid, so a page closed inside a packet carries the
    // position of the last packet that ended on it, or -1.
    granule = packets[p].Granule;
    if (header || p + 1 == packets.size()) {
      end_page(p + 1 == packets.size());
      continued = false;
    }
  }
  return pages;
}

// Ogg wants the first pages of all streams ahead of any other page. Streams A of three pages and B
// of two give A0 B0 A1 B1 A2; their serial numbers must differ for a reader to tell them apart.
std::vector<TOggPage> Multiplex(const std::vector<std::vector<TOggPage>>& streams) {
  std::vector<TOggPage> pages;
  for (const auto& stream : streams) {
    if (!stream.empty()) pages.push_back(stream.front());
  }
  for (std::size_t i = 1;; ++i) {
    bool any = false;
    for (const auto& stream : streams) {
      if (i < stream.size()) {
        pages.push_back(stream[i]);
        any = true;
      }
    }
    if (!any) break;
  }
  return pages;
}

}  // namespace audiere_test
