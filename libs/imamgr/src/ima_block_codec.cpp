#include "ima_block_codec.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace imamgr {
namespace {

constexpr std::array<std::int32_t, kIMAStepCount> kStepTable = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,   21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,   73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,  253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,  876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749, 3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493, 10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

constexpr std::array<std::int32_t, 8> kIndexAdjust = {-1, -1, -1, -1, 2, 4, 6, 8};

constexpr int kLastStep = kIMAStepCount - 1;

// Decisions are taken kDecisionDelay samples behind the newest one: by then the survivors of the
// search have long since agreed on their past, and the ring stays small.
constexpr int kRing = 256;
constexpr int kDecisionDelay = 128;

// State arrays carry kPad unused entries on each side so that every shifted read of a source
// state stays inside the array; those entries cost infinity and never win.
constexpr int kPad = 8;
constexpr int kPadded = kPad + kIMAStepCount + kPad;
constexpr double kInfinity = std::numeric_limits<double>::infinity();

std::int32_t ClampSample(std::int32_t v) {
  return std::clamp<std::int32_t>(v, -32768, 32767);
}

// Difference magnitude the decoder adds for nibble magnitude m (0..7) at the given step.
std::int32_t Difference(std::int32_t step, unsigned m) {
  std::int32_t diff = step >> 3;
  if (m & 4) diff += step;
  if (m & 2) diff += step >> 1;
  if (m & 1) diff += step >> 2;
  return diff;
}

// Header and nibble placement of the block layout.
void WriteHeader(const TIMABlockLayout& layout, int channel, std::int16_t first, int step_index,
                 std::uint8_t* block) {
  std::uint8_t* h = block + 4 * channel;
  const auto u = static_cast<std::uint16_t>(first);
  h[0] = static_cast<std::uint8_t>(u & 0xff);
  h[1] = static_cast<std::uint8_t>(u >> 8);
  h[2] = static_cast<std::uint8_t>(step_index);
  h[3] = 0;
  (void)layout;
}

std::size_t NibbleByte(const TIMABlockLayout& layout, int channel, int k) {
  const int word = k / 8;
  return static_cast<std::size_t>(4 * layout.Channels + (word * layout.Channels + channel) * 4 +
                                  (k % 8) / 2);
}

void PackNibbles(const TIMABlockLayout& layout, int channel, const std::uint8_t* nibbles,
                 std::uint8_t* block) {
  const int count = layout.FramesPerBlock - 1;
  for (int k = 0; k < count; k += 2) {
    block[NibbleByte(layout, channel, k)] =
        static_cast<std::uint8_t>((nibbles[k] & 0x0f) | ((nibbles[k + 1] & 0x0f) << 4));
  }
}

// One evaluated move of the search: the cost of the path after it, the predictor it leaves and
// the nibble that makes it.
struct TMove {
  double Cost;
  std::int32_t Predictor;
  std::int32_t Nibble;
};

// The best nibble of magnitude 0..3 (all of which lower the step index by one) from predictor p.
// The sign follows the target: the other sign is never nearer.
inline TMove LowMove(std::int32_t x, std::int32_t p, std::int32_t step, double cost) {
  const std::int32_t d = x - p;
  const std::int32_t sign = d < 0 ? 8 : 0;
  const std::int32_t s3 = step >> 3, s2 = step >> 2, s1 = step >> 1;
  const std::int32_t v[4] = {s3, s3 + s2, s3 + s1, s3 + s1 + s2};
  std::int32_t best_r = 0, best_e = std::numeric_limits<std::int32_t>::max(), best_m = 0;
  for (std::int32_t m = 0; m < 4; ++m) {
    const std::int32_t r = ClampSample(sign ? p - v[m] : p + v[m]);
    const std::int32_t e = std::abs(x - r);
    if (e < best_e) {
      best_e = e;
      best_r = r;
      best_m = m;
    }
  }
  const double ed = best_e;
  return {cost + ed * ed, best_r, best_m | sign};
}

// The nibble of magnitude m (4..7), which raises the step index by kIndexAdjust[m].
inline TMove HighMove(std::int32_t x, std::int32_t p, std::int32_t step, double cost, unsigned m) {
  const std::int32_t d = x - p;
  const std::int32_t sign = d < 0 ? 8 : 0;
  const std::int32_t v = Difference(step, m);
  const std::int32_t r = ClampSample(sign ? p - v : p + v);
  const double ed = x - r;
  return {cost + ed * ed, r, static_cast<std::int32_t>(m) | sign};
}

// The search for one channel of one block. States are the decoder's step index; each keeps the
// cheapest path (squared error so far) that reaches it and that path's predictor. Every header
// step index starts at cost 0, so the search also picks the block's starting step index.
struct TTrellis {
  alignas(64) double Cost[kPadded];
  alignas(64) std::int32_t Predictor[kPadded];
  alignas(64) std::int32_t Step[kPadded];
  alignas(64) double NewCost[kPadded];
  alignas(64) std::int32_t NewPredictor[kPadded];
};

void Offer(const TMove& move, int source, double& best_cost, std::int32_t& best_pred,
           std::int32_t& best_nibble, int& best_source) {
  if (move.Cost < best_cost) {
    best_cost = move.Cost;
    best_pred = move.Predictor;
    best_nibble = move.Nibble;
    best_source = source;
  }
}

// Follows the survivors back from state at time t down to time stop+1, writing each nibble when
// nibbles is not null. Returns the state at time stop.
int TraceBack(const TIMAEncoderScratch& scratch, int state, int t, int stop,
              std::uint8_t* nibbles) {
  for (int u = t; u > stop; --u) {
    const std::size_t slot = static_cast<std::size_t>(u % kRing) * kIMAStepCount;
    if (nibbles != nullptr) {
      nibbles[u - 1] = scratch.BackNibble[slot + static_cast<std::size_t>(state)];
    }
    state = scratch.BackSource[slot + static_cast<std::size_t>(state)];
  }
  return state;
}

int BestState(const TTrellis& trellis) {
  int best = 0;
  for (int j = 1; j < kIMAStepCount; ++j) {
    if (trellis.Cost[kPad + j] < trellis.Cost[kPad + best]) best = j;
  }
  return best;
}

// Searches the nibbles of one channel: x holds frames samples, nibbles receives frames - 1.
// Returns the starting step index.
int SearchChannel(const std::int16_t* x, int frames, TIMAEncoderScratch& scratch,
                  std::uint8_t* nibbles) {
  TTrellis tr;
  for (int i = 0; i < kPadded; ++i) {
    const int s = i - kPad;
    const bool real = s >= 0 && s < kIMAStepCount;
    tr.Cost[i] = real ? 0.0 : kInfinity;
    tr.Predictor[i] = x[0];
    tr.Step[i] = real ? kStepTable[static_cast<std::size_t>(s)] : 0;
    tr.NewCost[i] = kInfinity;
    tr.NewPredictor[i] = 0;
  }
  int committed = 0;  // nibbles of frames 1..committed are decided
  int start_index = -1;
  for (int t = 1; t < frames; ++t) {
    const std::int32_t xt = x[t];
    const std::size_t slot = static_cast<std::size_t>(t % kRing) * kIMAStepCount;
    std::uint8_t* back_nibble = &scratch.BackNibble[slot];
    std::uint8_t* back_source = &scratch.BackSource[slot];
    for (int j = 0; j < kIMAStepCount; ++j) {
      const int a = kPad + j;
      double bc = kInfinity;
      std::int32_t bp = 0, bn = 0;
      int bs = 0;
      Offer(LowMove(xt, tr.Predictor[a + 1], tr.Step[a + 1], tr.Cost[a + 1]), j + 1, bc, bp, bn,
            bs);
      for (unsigned m = 4; m < 8; ++m) {
        const int src = a - kIndexAdjust[m];
        Offer(HighMove(xt, tr.Predictor[src], tr.Step[src], tr.Cost[src], m), j - kIndexAdjust[m],
              bc, bp, bn, bs);
      }
      if (j == 0) {
        Offer(LowMove(xt, tr.Predictor[kPad], tr.Step[kPad], tr.Cost[kPad]), 0, bc, bp, bn, bs);
      }
      if (j == kLastStep) {
        // Moves that the index clamp folds onto the last step.
        for (unsigned m = 4; m < 8; ++m) {
          for (int i = kIMAStepCount - kIndexAdjust[m] + 1; i < kIMAStepCount; ++i) {
            Offer(HighMove(xt, tr.Predictor[kPad + i], tr.Step[kPad + i], tr.Cost[kPad + i], m), i,
                  bc, bp, bn, bs);
          }
        }
      }
      tr.NewCost[a] = bc;
      tr.NewPredictor[a] = bp;
      back_nibble[j] = static_cast<std::uint8_t>(bn);
      back_source[j] = static_cast<std::uint8_t>(bs);
    }
    for (int j = 0; j < kIMAStepCount; ++j) {
      tr.Cost[kPad + j] = tr.NewCost[kPad + j];
      tr.Predictor[kPad + j] = tr.NewPredictor[kPad + j];
    }
    if (t - committed == kRing - 1 && t + 1 < frames) {
      // Decide the older half of the ring along the best survivor.
      const int keep_from = t - kDecisionDelay;
      const int state_at_keep = TraceBack(scratch, BestState(tr), t, keep_from, nullptr);
      const int state_at_start = TraceBack(scratch, state_at_keep, keep_from, committed, nibbles);
      if (committed == 0) start_index = state_at_start;
      committed = keep_from;
    }
  }
  const int state_at_start = TraceBack(scratch, BestState(tr), frames - 1, committed, nibbles);
  if (committed == 0) start_index = state_at_start;
  return start_index;
}

}  // namespace

bool MakeIMABlockLayout(std::int32_t block_bytes, std::int32_t channels, TIMABlockLayout& layout) {
  if (channels < 1 || channels > kIMAMaxChannels) return false;
  const std::int32_t header_bytes = 4 * channels;
  const std::int32_t word_row = 4 * channels;  // one word for every channel
  if (block_bytes < header_bytes + word_row || (block_bytes - header_bytes) % word_row != 0) {
    return false;
  }
  layout.BlockBytes = block_bytes;
  layout.Channels = channels;
  layout.FramesPerBlock = 1 + 8 * ((block_bytes - header_bytes) / word_row);
  return true;
}

std::int16_t DecodeIMANibble(TIMAChannelState& state, unsigned nibble) {
  const std::int32_t step = kStepTable[static_cast<std::size_t>(state.StepIndex)];
  const std::int32_t diff = Difference(step, nibble & 7);
  state.Predictor = ClampSample((nibble & 8) ? state.Predictor - diff : state.Predictor + diff);
  state.StepIndex = std::clamp(state.StepIndex + kIndexAdjust[nibble & 7], 0, kLastStep);
  return static_cast<std::int16_t>(state.Predictor);
}

void DecodeIMABlock(const TIMABlockLayout& layout, const std::uint8_t* block,
                    std::int16_t* samples) {
  const int channels = layout.Channels;
  TIMAChannelState states[kIMAMaxChannels];
  for (int c = 0; c < channels; ++c) {
    const std::uint8_t* h = block + 4 * c;
    const auto first = static_cast<std::int16_t>(static_cast<std::uint16_t>(h[0] | (h[1] << 8)));
    states[c].Predictor = first;
    states[c].StepIndex = std::min<int>(h[2], kLastStep);
    samples[c] = first;
  }
  const int count = layout.FramesPerBlock - 1;
  for (int c = 0; c < channels; ++c) {
    for (int k = 0; k < count; ++k) {
      const std::uint8_t byte = block[NibbleByte(layout, c, k)];
      const unsigned nibble = (k % 2 == 0) ? (byte & 0x0f) : (byte >> 4);
      samples[(k + 1) * channels + c] = DecodeIMANibble(states[c], nibble);
    }
  }
}

TIMAEncoderScratch::TIMAEncoderScratch()
    : BackNibble(static_cast<std::size_t>(kRing) * kIMAStepCount),
      BackSource(static_cast<std::size_t>(kRing) * kIMAStepCount) {}

void EncodeIMABlock(const TIMABlockLayout& layout, const std::int16_t* samples, std::uint8_t* block,
                    TIMAEncoderScratch& scratch) {
  const int frames = layout.FramesPerBlock;
  const int channels = layout.Channels;
  scratch.Nibbles.resize(static_cast<std::size_t>(frames));
  scratch.Channel.resize(static_cast<std::size_t>(frames));
  for (int c = 0; c < channels; ++c) {
    for (int f = 0; f < frames; ++f) {
      scratch.Channel[static_cast<std::size_t>(f)] = samples[f * channels + c];
    }
    const int start =
        SearchChannel(scratch.Channel.data(), frames, scratch, scratch.Nibbles.data());
    WriteHeader(layout, c, scratch.Channel[0], start, block);
    PackNibbles(layout, c, scratch.Nibbles.data(), block);
  }
}

void EncodeIMABlockGreedy(const TIMABlockLayout& layout, const std::int16_t* samples,
                          std::uint8_t* block, int start_step_index) {
  const int frames = layout.FramesPerBlock;
  const int channels = layout.Channels;
  std::vector<std::uint8_t> nibbles(static_cast<std::size_t>(frames));
  for (int c = 0; c < channels; ++c) {
    TIMAChannelState state{samples[c], std::clamp(start_step_index, 0, kLastStep)};
    WriteHeader(layout, c, samples[c], state.StepIndex, block);
    for (int f = 1; f < frames; ++f) {
      const std::int32_t x = samples[f * channels + c];
      const std::int32_t step = kStepTable[static_cast<std::size_t>(state.StepIndex)];
      const unsigned sign = x < state.Predictor ? 8 : 0;
      unsigned best = 0;
      std::int32_t best_e = std::numeric_limits<std::int32_t>::max();
      for (unsigned m = 0; m < 8; ++m) {
        const std::int32_t v = Difference(step, m);
        const std::int32_t e =
            std::abs(x - ClampSample(sign ? state.Predictor - v : state.Predictor + v));
        if (e < best_e) {
          best_e = e;
          best = m;
        }
      }
      nibbles[static_cast<std::size_t>(f - 1)] = static_cast<std::uint8_t>(best | sign);
      DecodeIMANibble(state, best | sign);
    }
    PackNibbles(layout, c, nibbles.data(), block);
  }
}

}  // namespace imamgr
