/*
 * Produces audio input for decoder tests: a repeatable signal of tones and noise, files encoded
 * from samples through libsndfile or through libspeex and libogg, and a tracker module built in
 * memory. The two file writers report failure through their bool result. WriteOggSpeex runs the
 * encoder and the Ogg stream in step: two header packets on pages of their own, then audio packets
 * whose granule positions stop at the input's length, with WritePages moving finished pages to
 * disk.
 */
#include "fixture_writers.h"

#include <ogg/ogg.h>
#include <sndfile.h>
#include <speex/speex.h>
#include <speex/speex_header.h>
#include <speex/speex_stereo.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>

namespace audiere_test {

std::vector<std::int32_t> MakeSignal(int channels, int frames, int rate, double amplitude) {
  std::vector<std::int32_t> samples(static_cast<std::size_t>(channels) * frames);
  std::uint32_t noise = 12345;
  for (int f = 0; f < frames; ++f) {
    for (int c = 0; c < channels; ++c) {
      noise = noise * 1664525u + 1013904223u;
      double tone = std::sin(2.0 * std::numbers::pi * (440.0 * (c + 1)) * f / rate);
      // The top 24 bits of the noise become a fraction in [0, 1), then a value in [-0.001, 0.001),
      // about 33 steps either way at 16 bits.
      double jitter = (static_cast<double>(noise >> 8) / 16777216.0 - 0.5) * 0.002;
      samples[static_cast<std::size_t>(f) * channels + c] =
          static_cast<std::int32_t>((tone * amplitude + jitter) * 2147483647.0);
    }
  }
  return samples;
}

bool WriteWithSndfile(const std::filesystem::path& path, int sf_format, int channels, int rate,
                      const std::vector<std::int32_t>& samples) {
  SF_INFO info{};
  info.channels = channels;
  info.samplerate = rate;
  info.format = sf_format;
  // Refuses a format, channel count and rate that do not go together before a file is created.
  if (!sf_format_check(&info)) return false;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!file) return false;
  sf_count_t frames = static_cast<sf_count_t>(samples.size() / channels);
  sf_count_t written = 0;
  int subtype = sf_format & SF_FORMAT_SUBMASK;
  if (subtype == SF_FORMAT_PCM_16) {
    std::vector<short> s(samples.size());
    // Keeps the top half of a left-aligned sample: 0x12345678 becomes 0x1234.
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<short>(samples[i] >> 16);
    written = sf_writef_short(file, s.data(), frames);
  } else if (subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE) {
    std::vector<double> d(samples.size());
    // Dividing by 2^31 maps the samples into [-1, 1), the range libsndfile expects of
    // floating-point data.
    for (std::size_t i = 0; i < d.size(); ++i) d[i] = samples[i] / 2147483648.0;
    written = sf_writef_double(file, d.data(), frames);
  } else {
    written = sf_writef_int(file, samples.data(), frames);
  }
  sf_close(file);
  return written == frames;
}

namespace {

// Writes the pages the stream has ready. With flush, packets still waiting are forced out on a
// page that is not full; without it they stay in the stream until enough have gathered.
bool WritePages(ogg_stream_state& stream, std::FILE* out, bool flush) {
  ogg_page page;
  while (flush ? ogg_stream_flush(&stream, &page) : ogg_stream_pageout(&stream, &page)) {
    if (std::fwrite(page.header, 1, page.header_len, out) != static_cast<size_t>(page.header_len) ||
        std::fwrite(page.body, 1, page.body_len, out) != static_cast<size_t>(page.body_len)) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool WriteOggSpeex(const std::filesystem::path& path, int mode, int channels,
                   const std::vector<std::int16_t>& samples, int frames_per_packet) {
  const SpeexMode* speex_mode = speex_lib_get_mode(mode);
  void* encoder = speex_encoder_init(speex_mode);
  // The rate doubles with the mode: 8000, 16000, 32000.
  int quality = 8, frame_size = 0, lookahead = 0, rate = 8000 << mode;
  speex_encoder_ctl(encoder, SPEEX_SET_QUALITY, &quality);
  speex_encoder_ctl(encoder, SPEEX_GET_FRAME_SIZE, &frame_size);
  speex_encoder_ctl(encoder, SPEEX_GET_LOOKAHEAD, &lookahead);

  std::FILE* out = std::fopen(path.c_str(), "wb");
  ogg_stream_state stream;
  ogg_stream_init(&stream, 0x5bee);
  SpeexHeader header;
  speex_init_header(&header, rate, 1, speex_mode);
  header.frames_per_packet = frames_per_packet;
  // Replaces the single channel given to speex_init_header, so the header announces stereo when
  // the packets carry it.
  header.nb_channels = channels;
  int header_size = 0;
  char* header_bytes = speex_header_to_packet(&header, &header_size);
  ogg_packet packet{};
  packet.packet = reinterpret_cast<unsigned char*>(header_bytes);
  packet.bytes = header_size;
  packet.b_o_s = 1;
  ogg_stream_packetin(&stream, &packet);
  // ogg_stream_packetin has copied the packet into the stream, so the header's bytes can be
  // released at once.
  speex_header_free(header_bytes);
  // If the file did not open, ok is false from here on: nothing is encoded, and control falls
  // through to the cleanup.
  bool ok = out && WritePages(stream, out, true);

  // Comment packet: vendor string, no user comments.
  unsigned char comments[8 + 4] = {4, 0, 0, 0, 't', 'e', 's', 't', 0, 0, 0, 0};
  packet = ogg_packet{};
  packet.packet = comments;
  packet.bytes = sizeof comments;
  packet.packetno = 1;
  ogg_stream_packetin(&stream, &packet);
  // A second flush ends the header pages, so that audio starts on a fresh page.
  ok = ok && WritePages(stream, out, true);

  // Granule positions count output samples after the encoder's lookahead, so the stream is
  // encoded until the lookahead is covered too.
  std::int64_t total = static_cast<std::int64_t>(samples.size() / channels);
  SpeexBits bits;
  speex_bits_init(&bits);
  std::vector<std::int16_t> frame(static_cast<std::size_t>(frame_size) * channels);
  char encoded[8192];
  for (std::int64_t id = 0; ok; ++id) {
    speex_bits_reset(&bits);
    for (int f = 0; f < frames_per_packet; ++f) {
      for (int i = 0; i < frame_size * channels; ++i) {
        std::int64_t at = ((id * frames_per_packet + f) * frame_size) * channels + i;
        // Past the end of the input the frame is filled with zeros, which pads the last packet and
        // feeds the lookahead.
        frame[i] = at < static_cast<std::int64_t>(samples.size()) ? samples[at] : 0;
      }
      // This must come before the encode call: it puts the stereo information into the bits and
      // mixes the frame down to mono in place, which is what speex_encode_int then reads.
      if (channels == 2) speex_encode_stereo_int(frame.data(), frame_size, &bits);
      speex_encode_int(encoder, frame.data(), &bits);
    }
    if (frames_per_packet > 1) speex_bits_insert_terminator(&bits);
    int bytes = speex_bits_write(&bits, encoded, sizeof encoded);
    // With a frame size of 160, a lookahead of 40 and 400 input frames, single-frame packets get
    // 120, 280 and then 400 (440 capped), which makes the third packet the last.
    std::int64_t granule =
        std::min<std::int64_t>((id + 1) * frames_per_packet * frame_size - lookahead, total);
    bool last = granule >= total;
    packet = ogg_packet{};
    packet.packet = reinterpret_cast<unsigned char*>(encoded);
    packet.bytes = bytes;
    packet.granulepos = granule;
    // Packets 0 and 1 were the two headers.
    packet.packetno = id + 2;
    packet.e_o_s = last ? 1 : 0;
    ogg_stream_packetin(&stream, &packet);
    ok = WritePages(stream, out, last);
    if (last) break;
  }
  speex_bits_destroy(&bits);
  speex_encoder_destroy(encoder);
  ogg_stream_clear(&stream);
  // Buffered data may reach the disk only on closing, so a failed fclose counts as a failed write.
  if (out && std::fclose(out) != 0) ok = false;
  return ok;
}

std::vector<std::uint8_t> MakeModule() {
  // Title, 31 sample headers, order count and restart byte, order table and signature come to 1084
  // bytes. The order table stays zero, so the single order plays pattern 0.
  std::vector<std::uint8_t> mod(20 + 31 * 30 + 2 + 128 + 4, 0);
  std::memcpy(mod.data(), "xapack test module", 18);
  // Sample 1: 256 bytes, looped over its whole length, full volume.
  std::uint8_t* sample = mod.data() + 20;
  std::memcpy(sample, "square", 6);
  sample[22] = 0, sample[23] = 128;                        // length in words, big-endian
  sample[24] = 0;                                          // finetune
  sample[25] = 64;                                         // volume
  sample[26] = 0, sample[27] = 0;                          // loop start
  sample[28] = 0, sample[29] = 128;                        // loop length
  for (int i = 1; i < 31; ++i) mod[20 + i * 30 + 29] = 1;  // empty samples: loop length 1
  std::size_t at = 20 + 31 * 30;
  mod[at] = 1;        // one order
  mod[at + 1] = 127;  // restart byte
  std::memcpy(mod.data() + at + 2 + 128, "M.K.", 4);

  // The pattern keeps its full 64 rows (1024 bytes) though the song leaves after row 7, because
  // the sample data is found right behind it.
  std::vector<std::uint8_t> pattern(64 * 4 * 4, 0);
  // Packs one note for sample 1. Period 428 is 0x1AC, so its bytes are 01 AC 10 00.
  auto cell = [&](int row, int channel, int period, int effect, int param) {
    std::uint8_t* c = pattern.data() + (row * 4 + channel) * 4;
    c[0] = static_cast<std::uint8_t>(period >> 8);  // sample 1: high nibble 0
    c[1] = static_cast<std::uint8_t>(period & 0xFF);
    c[2] = static_cast<std::uint8_t>(0x10 | effect);
    c[3] = static_cast<std::uint8_t>(param);
  };
  cell(0, 0, 428, 0, 0);    // C-2
  cell(0, 1, 339, 0, 0);    // E-2
  cell(4, 0, 285, 0, 0);    // G-2
  cell(7, 1, 214, 0xD, 0);  // C-3, then pattern break: the song ends after row 7
  mod.insert(mod.end(), pattern.begin(), pattern.end());
  // The samples are signed bytes: 128 at 100, then 128 at -100, one period of the square wave.
  for (int i = 0; i < 256; ++i) mod.push_back(static_cast<std::uint8_t>(i < 128 ? 100 : -100));
  return mod;
}

}  // namespace audiere_test
