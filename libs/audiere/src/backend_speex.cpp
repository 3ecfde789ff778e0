// libspeex with libogg: Ogg Speex, narrow-, wide- and ultra-wideband, mono or in-band stereo,
// at the stream's own rate. The granule positions place the samples, as speexdec reads them: the
// decoded samples before the first audio page's granule are the codec's delay and are dropped,
// and the output ends at the last page's granule, never past what the packets decode to.
#include <ogg/ogg.h>
#include <speex/speex.h>
#include <speex/speex_callbacks.h>
#include <speex/speex_header.h>
#include <speex/speex_stereo.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "backends.h"
#include "decoded_source.h"
#include "ogg_probe.h"
#include "sample_format.h"

namespace adr_impl {
namespace {

struct TSpeexStream {
  int Serial = 0;
  int Mode = 0;
  std::int32_t Rate = 0;
  std::int32_t Channels = 0;
  int FramesPerPacket = 0;
  int HeaderPackets = 0;  // the identification and comment packets and any extra headers
  bool operator==(const TSpeexStream&) const = default;
};

// Pulls the packets of one logical Ogg stream out of the byte stream.
class TOggPackets {
 public:
  explicit TOggPackets(TByteStream& stream) : Stream(stream) { ogg_sync_init(&Sync); }
  ~TOggPackets() {
    ogg_sync_clear(&Sync);
    if (HaveStream) ogg_stream_clear(&Logical);
  }
  TOggPackets(const TOggPackets&) = delete;
  TOggPackets& operator=(const TOggPackets&) = delete;

  // Follows the stream with this serial number from the next page on.
  void Follow(int serial) {
    if (HaveStream) ogg_stream_clear(&Logical);
    ogg_stream_init(&Logical, serial);
    HaveStream = true;
  }

  // The next page of any stream; false at the end of the data.
  bool NextPage(ogg_page& page) {
    for (;;) {
      int result = ogg_sync_pageout(&Sync, &page);
      if (result == 1) return true;
      if (result < 0) continue;  // skipped garbage while resynchronising
      char* buffer = ogg_sync_buffer(&Sync, kChunk);
      if (!buffer) return false;
      std::size_t got = Stream.Read(buffer, kChunk);
      if (got == 0) return false;
      ogg_sync_wrote(&Sync, static_cast<long>(got));
    }
  }

  // The next packet of the followed stream; false at its end.
  bool NextPacket(ogg_packet& packet) {
    for (;;) {
      int result = ogg_stream_packetout(&Logical, &packet);
      if (result == 1) return true;
      if (result < 0) {  // a hole: packets are lost, go on with the next
        NoteLostPackets();
        continue;
      }
      ogg_page page;
      do {
        if (!NextPage(page)) return false;
      } while (ogg_page_serialno(&page) != Logical.serialno);
      Completed += ogg_page_packets(&page);
      std::int64_t granule = ogg_page_granulepos(&page);
      if (granule >= 0) {
        bool eos = ogg_page_eos(&page) != 0;
        if (!FirstAudio.Valid() && Completed > HeaderPackets) {
          FirstAudio = {granule, Completed - HeaderPackets, eos};
        }
        Last = {granule, Completed - HeaderPackets, eos};
        // Its first packet began on the page before: with that page lost, libogg drops it.
        LastContinued = ogg_page_continued(&page) != 0;
      }
      ogg_stream_pagein(&Logical, &page);
    }
  }

  // A page that carries a granule position, and the audio packets completed up to its end.
  struct TPageMark {
    std::int64_t Granule = -1;
    std::int64_t Packets = 0;
    bool Eos = false;
    bool Valid() const { return Granule >= 0; }
  };
  // Audio packets lost in holes since the last call (the granule positions say how many).
  std::int64_t TakeLostPackets() {
    std::int64_t lost = Lost;
    Lost = 0;
    return lost;
  }

  // Packets of the followed stream read so far that are headers, not audio (set by the caller).
  std::int64_t HeaderPackets = 0;
  // Samples to a packet, known once the header is read (set by the caller); 0 until then.
  std::int64_t PacketSamples = 0;
  TPageMark FirstAudio;  // the first page that completes an audio packet
  TPageMark Last;        // the last page that carries a granule position

 private:
  // The page after a hole carries a granule position: the audio packets that should have been
  // completed by its end, against those that were.
  void NoteLostPackets() {
    // (Last is set with FirstAudio.)
    if (PacketSamples <= 0 || !FirstAudio.Valid()) return;
    const std::int64_t offset = FirstAudio.Packets * PacketSamples - FirstAudio.Granule;
    // The last page's granule ends inside its last packet: the encoder trims the end there.
    const std::int64_t expected =
        (Last.Granule + offset + (Last.Eos ? PacketSamples - 1 : 0)) / PacketSamples;
    const std::int64_t missing = expected - Last.Packets + (LastContinued ? 1 : 0) - LostSoFar;
    if (missing <= 0 || missing > kMostLostPackets) return;
    Lost += missing;
    LostSoFar += missing;
  }
  // A larger figure is a damaged granule position.
  static constexpr std::int64_t kMostLostPackets = 1 << 16;

  static constexpr long kChunk = 8192;
  std::int64_t Lost = 0;
  std::int64_t LostSoFar = 0;
  bool LastContinued = false;
  std::int64_t Completed = 0;
  TByteStream& Stream;
  ogg_sync_state Sync{};
  ogg_stream_state Logical{};
  bool HaveStream = false;
};

// The mode field of a Speex identification header (little-endian, at byte 40).
bool HeaderModeIsKnown(const unsigned char* packet) {
  const std::uint32_t mode = packet[40] | (packet[41] << 8) | (packet[42] << 16) |
                             (static_cast<std::uint32_t>(packet[43]) << 24);
  return mode < SPEEX_NB_MODES;
}

// Finds the Speex stream among the streams that begin the file (their first pages come before
// any other) and reads its header.
bool ReadSpeexHeader(TOggPackets& packets, TSpeexStream& out) {
  ogg_page page;
  while (packets.NextPage(page)) {
    if (!ogg_page_bos(&page)) return false;  // past the beginning: no Speex stream
    packets.Follow(ogg_page_serialno(&page));
    ogg_packet packet;
    ogg_stream_state probe;
    ogg_stream_init(&probe, ogg_page_serialno(&page));
    ogg_stream_pagein(&probe, &page);
    // libspeex reports a header it refuses on standard error, which is the tool's, so what it
    // refuses (a short header, an unknown mode) is refused here first. What it takes, it
    // copies, with the channel count made 1 or 2.
    bool speex = ogg_stream_packetout(&probe, &packet) == 1 && packet.bytes >= 80 &&
                 std::memcmp(packet.packet, "Speex   ", 8) == 0 && HeaderModeIsKnown(packet.packet);
    SpeexHeader* header = speex ? speex_packet_to_header(reinterpret_cast<char*>(packet.packet),
                                                         static_cast<int>(packet.bytes))
                                : nullptr;
    ogg_stream_clear(&probe);
    if (!header) continue;
    bool usable =
        header->mode_bitstream_version == speex_lib_get_mode(header->mode)->bitstream_version &&
        header->rate >= 1000 && header->rate <= 192000 && header->frames_per_packet >= 0 &&
        header->frames_per_packet <= 64 && header->extra_headers >= 0 &&
        header->extra_headers <= 64;
    if (usable) {
      out.Serial = ogg_page_serialno(&page);
      out.Mode = header->mode;
      out.Rate = header->rate;
      out.Channels = header->nb_channels;
      out.FramesPerPacket = std::max(header->frames_per_packet, 1);  // 0 is one, as in speexdec
      out.HeaderPackets = 2 + header->extra_headers;
    }
    speex_header_free(header);
    return usable;
  }
  return false;
}

// libspeex's decoder also reports a frame of unknown mode on standard error. So each frame's
// mode fields are read first, on a copy of the bit reader, the way the decoder reads them:
// false when the decoder would meet a mode it does not know. The payload bits of a known mode
// are passed over by the counts libspeex itself gives.
int LayerBits(const SpeexMode* layer, int submode) {
  int bits = submode;
  speex_mode_query(layer, SPEEX_SUBMODE_BITS_PER_FRAME, &bits);
  return bits;
}

bool FrameModesAreKnown(SpeexBits probe, int mode) {
  constexpr int kInbandSkip[16] = {1, 1, 4, 4, 4, 4, 4, 4, 8, 8, 16, 16, 32, 32, 64, 64};
  // The narrowband decoder's own table for passing over a wideband layer, header bits
  // included; its zeros move the reader back by the 4 header bits, as libspeex does.
  constexpr int kWidebandSkip[8] = {0, 36, 112, 192, 352, 0, 0, 0};
  const SpeexMode* narrow = speex_lib_get_mode(SPEEX_MODEID_NB);
  int m = 0;
  do {
    if (speex_bits_remaining(&probe) < 5) return true;  // the decoder ends the packet here
    // Up to two wideband layers where a narrowband frame should start are passed over.
    for (int layer = 0; speex_bits_unpack_unsigned(&probe, 1); ++layer) {
      if (layer == 2) return false;
      speex_bits_advance(&probe, kWidebandSkip[speex_bits_unpack_unsigned(&probe, 3)] - 4);
      if (layer == 0 && speex_bits_remaining(&probe) < 5) return true;
    }
    if (speex_bits_remaining(&probe) < 4) return true;
    m = static_cast<int>(speex_bits_unpack_unsigned(&probe, 4));
    if (m == 15) return true;  // terminator
    if (m == 14) {             // in-band request: skipped, or read as long by its handler
      speex_bits_advance(&probe, kInbandSkip[speex_bits_unpack_unsigned(&probe, 4)]);
    } else if (m == 13) {  // user request: a 4-bit size in bytes
      speex_bits_advance(&probe, 5 + 8 * static_cast<int>(speex_bits_unpack_unsigned(&probe, 4)));
    } else if (m > 8) {
      return false;
    }
  } while (m > 8);
  speex_bits_advance(&probe, LayerBits(narrow, m) - 5);
  // The higher bands' layers, each present only when its first bit is set.
  for (int band = SPEEX_MODEID_WB; band <= mode; ++band) {
    if (speex_bits_remaining(&probe) <= 0 || !speex_bits_peek(&probe)) continue;
    speex_bits_unpack_unsigned(&probe, 1);
    const int submode = static_cast<int>(speex_bits_unpack_unsigned(&probe, 3));
    const int bits = LayerBits(speex_lib_get_mode(band), submode);
    if (submode != 0 && bits < 0) return false;
    if (submode != 0) speex_bits_advance(&probe, bits - 4);
  }
  return true;
}

// The encoder's delay in samples at the mode's own rate: its lookahead, the figure that the
// encoders subtract from the granule positions.
std::int64_t EncoderDelay(int mode) {
  void* encoder = speex_encoder_init(speex_lib_get_mode(mode));
  if (!encoder) return 0;
  spx_int32_t lookahead = 0;
  speex_encoder_ctl(encoder, SPEEX_GET_LOOKAHEAD, &lookahead);
  speex_encoder_destroy(encoder);
  return lookahead;
}

// A lead-in longer than this many packets is a forged granule, not a delay.
constexpr std::int64_t kMaxLeadInPackets = 64;

class TSpeexSource final : public TDecodedSource {
 public:
  TSpeexSource(TByteStream* stream, const TSpeexStream& info)
      : TDecodedSource(info.Channels, info.Rate, adr::SF_S16), Stream(stream), Info(info) {
    speex_bits_init(&Bits);
  }
  ~TSpeexSource() override {
    CloseDecoder();
    speex_bits_destroy(&Bits);
  }

  // Counts the packets and reads the granule positions: how many decoded samples lead in, and
  // the length. False when the stream is cut before any audio.
  bool Prepare() {
    if (!RewindDecoder()) return false;
    std::int64_t packets = 0;
    ogg_packet packet;
    const std::int64_t per_packet = static_cast<std::int64_t>(Info.FramesPerPacket) * FrameSize;
    while (Packets->NextPacket(packet)) ++packets;
    packets += Packets->TakeLostPackets();
    // The first audio page's granule counts the samples after the encoder's delay. A stream
    // whose only audio page is its last has its end trimmed into that granule, so the
    // encoder's own figure stands in (the encoders write exactly that delay). The decoder adds
    // a delay of its own on top.
    std::int64_t offset = EncoderDelay(Info.Mode);
    const auto& first = Packets->FirstAudio;
    if (first.Valid() && !first.Eos) offset = first.Packets * per_packet - first.Granule;
    LeadIn = static_cast<int>(
        std::clamp<std::int64_t>(offset + DecoderDelay, 0, per_packet * kMaxLeadInPackets));
    std::int64_t decodable = packets * per_packet - LeadIn;
    std::int64_t length = decodable;
    if (Packets->Last.Valid()) {
      // A stream that starts later than granule 0 (offset below 0) keeps all it decodes.
      length = std::min(decodable, Packets->Last.Granule + std::min<std::int64_t>(offset, 0));
    }
    SetLengthFromContainer(length);
    // Only the first stream is followed, so a chain of streams is refused rather than cut to
    // its first link. Nothing to play: an empty file when its pages are whole, else one cut
    // after its headers.
    TOggStreamSummary summary = SummariseFirstOggStream(*Stream);
    return !summary.Chained && (getLength() > 0 || summary.Whole) && RewindDecoder();
  }

 protected:
  std::int32_t DecodeFrames(std::int32_t frames, void* out) override {
    auto* dest = static_cast<std::int16_t*>(out);
    const std::size_t channels = static_cast<std::size_t>(Info.Channels);
    std::int32_t done = 0;
    while (done < frames) {
      std::int32_t silent = PutSilence(Owed, frames - done, dest, done);
      dest += static_cast<std::size_t>(silent) * channels;
      done += silent;
      if (done == frames) break;
      if (PendingAt == Pending.size()) {
        if (!DecodeNextPacket()) break;
        continue;
      }
      std::size_t available = (Pending.size() - PendingAt) / channels;
      std::size_t n = std::min<std::size_t>(available, static_cast<std::size_t>(frames - done));
      // Frames of a packet that could not be decoded are silence already: marked here.
      std::size_t first = PendingAt / channels;
      std::size_t filled_from = std::max(first, PendingFilledFrom);
      if (filled_from < first + n) {
        MarkFilled(done + static_cast<std::int32_t>(filled_from - first),
                   static_cast<std::int32_t>(first + n - filled_from));
      }
      std::memcpy(dest, Pending.data() + PendingAt, n * channels * sizeof(std::int16_t));
      dest += n * channels;
      PendingAt += n * channels;
      done += static_cast<std::int32_t>(n);
    }
    return done;
  }

  bool RewindDecoder() override {
    CloseDecoder();
    if (!Stream->Seek(0, SEEK_SET)) return false;
    Packets = std::make_unique<TOggPackets>(*Stream);
    TSpeexStream again;
    // The same stream as at open, unless the bytes changed since.
    if (!ReadSpeexHeader(*Packets, again) || again != Info) return false;
    Packets->HeaderPackets = Info.HeaderPackets - 1;  // the first is read by the probe
    ogg_packet packet;
    for (int i = 1; i < Info.HeaderPackets; ++i) {
      if (!Packets->NextPacket(packet)) return false;
    }
    Decoder = speex_decoder_init(speex_lib_get_mode(Info.Mode));
    if (!Decoder) return false;
    spx_int32_t rate = Info.Rate;
    speex_decoder_ctl(Decoder, SPEEX_SET_SAMPLING_RATE, &rate);
    speex_decoder_ctl(Decoder, SPEEX_GET_FRAME_SIZE, &FrameSize);
    speex_decoder_ctl(Decoder, SPEEX_GET_LOOKAHEAD, &DecoderDelay);
    if (Info.Channels == 2) {
      Stereo = speex_stereo_state_init();
      SpeexCallback callback{};  // copied by the decoder
      callback.callback_id = SPEEX_INBAND_STEREO;
      callback.func = speex_std_stereo_request_handler;
      callback.data = Stereo;
      speex_decoder_ctl(Decoder, SPEEX_SET_HANDLER, &callback);
    }
    ToSkip = LeadIn;
    Pending.clear();
    PendingAt = 0;
    Owed = 0;
    Packets->PacketSamples = static_cast<std::int64_t>(Info.FramesPerPacket) * FrameSize;
    return true;
  }

 private:
  // Decodes one packet into Pending. Every packet yields its full count of frames, as silence
  // where the data is damaged, so the count taken at open holds.
  bool DecodeNextPacket() {
    ogg_packet packet;
    if (!Packets->NextPacket(packet)) return false;
    // Packets lost in a hole before this one come back as silence at their place.
    std::int64_t lost = Packets->TakeLostPackets() * Info.FramesPerPacket * FrameSize;
    std::int64_t lost_in_lead_in = std::min<std::int64_t>(lost, ToSkip);
    ToSkip -= static_cast<int>(lost_in_lead_in);
    Owed += lost - lost_in_lead_in;
    speex_bits_read_from(&Bits, reinterpret_cast<char*>(packet.packet),
                         static_cast<int>(packet.bytes));
    Pending.clear();
    PendingAt = 0;
    PendingFilledFrom = SIZE_MAX;
    std::vector<float> frame(static_cast<std::size_t>(FrameSize) * 2);
    bool ended = false;
    for (int f = 0; f < Info.FramesPerPacket; ++f) {
      bool good = !ended && FrameModesAreKnown(Bits, Info.Mode) &&
                  speex_decode(Decoder, &Bits, frame.data()) == 0 &&
                  speex_bits_remaining(&Bits) >= 0;
      if (!good) {
        if (!ended) PendingFilledFrom = Pending.size() / Info.Channels;
        ended = true;  // the rest of this packet is unusable
        std::fill(frame.begin(), frame.end(), 0.0f);
      } else if (Info.Channels == 2) {
        speex_decode_stereo(frame.data(), FrameSize, Stereo);
      }
      std::size_t samples = static_cast<std::size_t>(FrameSize) * Info.Channels;
      std::size_t skip =
          std::min<std::size_t>(samples, static_cast<std::size_t>(ToSkip) * Info.Channels);
      ToSkip -= static_cast<int>(skip / Info.Channels);
      for (std::size_t i = skip; i < samples; ++i) Pending.push_back(FloatToS16(frame[i], 1.0f));
    }
    return true;
  }

  void CloseDecoder() {
    if (Decoder) speex_decoder_destroy(Decoder);
    if (Stereo) speex_stereo_state_destroy(Stereo);
    Decoder = nullptr;
    Stereo = nullptr;
    Packets.reset();
  }

  TByteStream* Stream;  // owned by the base once the source is handed out
  TSpeexStream Info;
  std::unique_ptr<TOggPackets> Packets;
  void* Decoder = nullptr;
  SpeexStereoState* Stereo = nullptr;
  SpeexBits Bits{};
  spx_int32_t FrameSize = 0;
  spx_int32_t DecoderDelay = 0;  // samples the decoder's output lags its input
  int LeadIn = 0;  // decoded samples before the first one the stream places at granule 0
  int ToSkip = 0;
  std::vector<std::int16_t> Pending;
  std::size_t PendingAt = 0;
  std::size_t PendingFilledFrom = SIZE_MAX;  // the first frame of Pending that is silence
  std::int64_t Owed = 0;                     // frames of silence owed before Pending
};

}  // namespace

adr::SampleSource* OpenSpeexSource(std::unique_ptr<TByteStream>& stream) {
  if (!FirstOggPacketStartsWith(*stream, "Speex   ")) return nullptr;
  TSpeexStream info;
  {
    TOggPackets packets(*stream);
    if (!ReadSpeexHeader(packets, info)) return nullptr;
  }
  TPreparedSource<TSpeexSource> source(new TSpeexSource(stream.get(), info));
  if (!source->Prepare()) return nullptr;
  source->AdoptStream(stream);
  return source.release();
}

}  // namespace adr_impl
