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

// The search. Its state is the decoder's: the step index and the predictor. For every step index
// it keeps the kSurvivors cheapest paths (squared error so far) with distinct predictors, so that
// paths which reach one index with different predictors are not merged too early. Every header
// step index starts at cost 0, so the search also picks each block's starting step index. Costs
// are sums of squared integer errors below 2^53, so doubles hold them exactly and the result
// does not depend on the order of additions.
constexpr int kSurvivors = kIMASearchSurvivors;
constexpr int kStates = kIMAStepCount * kSurvivors;

// What survives one sample: the state record that checkpoints copy.
struct TSearchStep {
  double* Cost;  // [index][slot], each index's slots sorted by cost
  std::int16_t* Predictor;
};

// The best kSurvivors arrivals at one step index.
struct TArrivals {
  double Cost[kSurvivors];
  std::int32_t Predictor[kSurvivors];
  std::uint8_t Code[kSurvivors];    // nibble | source slot << 4
  std::uint8_t Source[kSurvivors];  // source step index
};

// The predictor of an empty arrival: no sample has it, so it never matches an offer.
constexpr std::int32_t kNoPredictor = std::numeric_limits<std::int32_t>::min();

inline void ClearArrivals(TArrivals& a) {
  for (int k = 0; k < kSurvivors; ++k) {
    a.Cost[k] = kInfinity;
    a.Predictor[k] = kNoPredictor;
    a.Code[k] = 0;
    a.Source[k] = 0;
  }
}

// Offers one move. Arrivals with equal predictors have one future, so only the cheaper stays.
inline void Offer(TArrivals& a, double cost, std::int32_t predictor, unsigned code,
                  unsigned source) {
  if (!(cost < a.Cost[kSurvivors - 1])) return;
  int k = 0;
  for (; k < kSurvivors; ++k) {
    if (a.Predictor[k] == predictor) break;
  }
  if (k < kSurvivors) {
    if (!(cost < a.Cost[k])) return;
  } else {
    k = kSurvivors - 1;
  }
  // Slot k is free for the new arrival; slide it down to its place.
  while (k > 0 && cost < a.Cost[k - 1]) {
    a.Cost[k] = a.Cost[k - 1];
    a.Predictor[k] = a.Predictor[k - 1];
    a.Code[k] = a.Code[k - 1];
    a.Source[k] = a.Source[k - 1];
    --k;
  }
  a.Cost[k] = cost;
  a.Predictor[k] = predictor;
  a.Code[k] = static_cast<std::uint8_t>(code);
  a.Source[k] = static_cast<std::uint8_t>(source);
}

// Moves of magnitude 0..3 from step index i: they all lead to index i - 1 (clamped).
inline void OfferLowMoves(const TSearchStep& cur, int i, std::int32_t x, TArrivals& a) {
  const std::int32_t step = kStepTable[static_cast<std::size_t>(i)];
  const std::int32_t s3 = step >> 3, s2 = step >> 2, s1 = step >> 1;
  const std::int32_t v[4] = {s3, s3 + s2, s3 + s1, s3 + s1 + s2};
  for (int k = 0; k < kSurvivors; ++k) {
    const double base = cur.Cost[i * kSurvivors + k];
    if (!(base < a.Cost[kSurvivors - 1])) break;  // the slots after it cost more still
    const std::int32_t p = cur.Predictor[i * kSurvivors + k];
    // The sign follows the target: the other sign is never nearer. Of the four magnitudes only
    // the two around the target can be worth keeping: a farther one costs more now and leaves
    // the same step index.
    const bool down = x < p;
    const std::int32_t want = down ? p - x : x - p;
    unsigned lo = 0;
    while (lo < 2 && v[lo + 1] <= want) ++lo;
    for (unsigned m = lo; m < lo + 2; ++m) {
      const std::int32_t r = ClampSample(down ? p - v[m] : p + v[m]);
      const double e = x - r;
      Offer(a, base + e * e, r, (m | (down ? 8u : 0u)) | (static_cast<unsigned>(k) << 4),
            static_cast<unsigned>(i));
    }
  }
}

// The move of magnitude m (4..7) from step index i.
inline void OfferHighMove(const TSearchStep& cur, int i, unsigned m, std::int32_t x, TArrivals& a) {
  const std::int32_t v = Difference(kStepTable[static_cast<std::size_t>(i)], m);
  for (int k = 0; k < kSurvivors; ++k) {
    const double base = cur.Cost[i * kSurvivors + k];
    if (!(base < a.Cost[kSurvivors - 1])) break;
    const std::int32_t p = cur.Predictor[i * kSurvivors + k];
    const bool down = x < p;
    const std::int32_t r = ClampSample(down ? p - v : p + v);
    const double e = x - r;
    Offer(a, base + e * e, r, (m | (down ? 8u : 0u)) | (static_cast<unsigned>(k) << 4),
          static_cast<unsigned>(i));
  }
}

// Where the move of a state came from: its step index follows from the nibble, except where the
// index clamp folds several sources onto index 0 or 88. Those two indices keep their sources in
// a side row of 2 * kSurvivors bytes.
constexpr int kCodeRow = kStates + 2 * kSurvivors;

int SourceIndex(int j, int k, std::uint8_t code, const std::uint8_t* row) {
  if (j == 0) return row[kStates + k];
  if (j == kLastStep) return row[kStates + kSurvivors + k];
  const int m = code & 7;
  return j - kIndexAdjust[static_cast<std::size_t>(m)];
}

// One sample of the search: from cur to next for target sample x. When row is not null it
// receives, for every state, the move that reached it (see kCodeRow).
// Returns the cheapest state of next (the first of equals).
int SearchStep(const TSearchStep& cur, const TSearchStep& next, std::int32_t x, std::uint8_t* row) {
  int best = 0;
  double best_cost = kInfinity;
  for (int j = 0; j < kIMAStepCount; ++j) {
    TArrivals a;
    ClearArrivals(a);
    // The low moves from one index up first, then the rises from below.
    if (j + 1 < kIMAStepCount) OfferLowMoves(cur, j + 1, x, a);
    if (j == 0) OfferLowMoves(cur, 0, x, a);
    for (unsigned m = 4; m < 8; ++m) {
      const int i = j - kIndexAdjust[m];
      if (i >= 0) OfferHighMove(cur, i, m, x, a);
      if (j == kLastStep) {
        // Rises that the index clamp folds onto the last step.
        for (int from = kIMAStepCount - kIndexAdjust[m] + 1; from < kIMAStepCount; ++from) {
          OfferHighMove(cur, from, m, x, a);
        }
      }
    }
    for (int k = 0; k < kSurvivors; ++k) {
      const int state = j * kSurvivors + k;
      next.Cost[state] = a.Cost[k];
      next.Predictor[state] = static_cast<std::int16_t>(a.Cost[k] < kInfinity ? a.Predictor[k] : 0);
      if (a.Cost[k] < best_cost) {
        best_cost = a.Cost[k];
        best = state;
      }
      if (row != nullptr) {
        row[state] = a.Code[k];
        if (j == 0) row[kStates + k] = a.Source[k];
        if (j == kLastStep) row[kStates + kSurvivors + k] = a.Source[k];
      }
    }
  }
  return best;
}

// Pruning, for speed. The extra paths of every index, and every path below the best one's
// index, are dropped once they cost more than the best by kPruneSteps squared quarter-steps of
// the best one's quantiser: such paths do not catch up. The cheapest path of every index above
// the best stays whatever it costs: it is what a sudden loud edge (a square wave, a click) needs
// a few samples later, and pruning it costs up to 10 dB on such signals.
constexpr double kPruneSteps = 16;

void Prune(const TSearchStep& s, int best) {
  const double step = kStepTable[static_cast<std::size_t>(best / kSurvivors)];
  const double bound = s.Cost[best] + kPruneSteps * (step * step / 16 + 1);
  const int best_index = best / kSurvivors;
  for (int i = 0; i < kStates; ++i) {
    const bool reserve = i % kSurvivors == 0 && i / kSurvivors >= best_index;
    if (!reserve && s.Cost[i] > bound) s.Cost[i] = kInfinity;
  }
}

void CopyStep(const TSearchStep& from, const TSearchStep& to) {
  std::copy(from.Cost, from.Cost + kStates, to.Cost);
  std::copy(from.Predictor, from.Predictor + kStates, to.Predictor);
}

TSearchStep StepAt(std::vector<double>& cost, std::vector<std::int16_t>& predictor, int n) {
  return {cost.data() + static_cast<std::size_t>(n) * kStates,
          predictor.data() + static_cast<std::size_t>(n) * kStates};
}

// Searches the nibbles of one channel: x holds frames samples, stride apart; nibbles receives
// frames - 1. Returns the starting step index. The search runs twice: once forward keeping only a
// checkpoint of its state every kIMASearchSegment samples, then segment by segment from the end,
// each replayed from its checkpoint with its moves recorded and followed back. That keeps the
// memory small (the moves of one segment, not of the whole block) for twice the work.
int SearchChannel(const std::int16_t* x, int stride, int frames, TIMAEncoderScratch& scratch,
                  std::uint8_t* nibbles) {
  const int moves = frames - 1;
  const int segments = (moves + kIMASearchSegment - 1) / kIMASearchSegment;
  scratch.CheckpointCost.resize(static_cast<std::size_t>(segments + 2) * kStates);
  scratch.CheckpointPredictor.resize(static_cast<std::size_t>(segments + 2) * kStates);
  scratch.Codes.resize(static_cast<std::size_t>(kIMASearchSegment) * kCodeRow);
  // Checkpoint n is the state after sample n * kIMASearchSegment; the last two are work space.
  const TSearchStep work[2] = {
      StepAt(scratch.CheckpointCost, scratch.CheckpointPredictor, segments),
      StepAt(scratch.CheckpointCost, scratch.CheckpointPredictor, segments + 1)};
  const TSearchStep first = StepAt(scratch.CheckpointCost, scratch.CheckpointPredictor, 0);
  for (int state = 0; state < kStates; ++state) {
    first.Cost[state] = state % kSurvivors == 0 ? 0.0 : kInfinity;
    first.Predictor[state] = x[0];  // the header holds the first sample exactly
  }
  if (moves == 0) return 0;

  CopyStep(first, work[0]);
  int w = 0;
  for (int t = 1; t <= moves; ++t) {
    const int best = SearchStep(work[w], work[1 - w], x[t * stride], nullptr);
    w = 1 - w;
    Prune(work[w], best);
    if (t % kIMASearchSegment == 0 && t < moves) {
      CopyStep(work[w],
               StepAt(scratch.CheckpointCost, scratch.CheckpointPredictor, t / kIMASearchSegment));
    }
  }
  int state = 0;  // the cheapest end of all
  for (int s = 1; s < kStates; ++s) {
    if (work[w].Cost[s] < work[w].Cost[state]) state = s;
  }

  for (int segment = segments - 1; segment >= 0; --segment) {
    const int t0 = segment * kIMASearchSegment;
    const int t1 = std::min(t0 + kIMASearchSegment, moves);
    CopyStep(StepAt(scratch.CheckpointCost, scratch.CheckpointPredictor, segment), work[0]);
    w = 0;
    for (int t = t0 + 1; t <= t1; ++t) {
      const std::size_t row = static_cast<std::size_t>(t - t0 - 1) * kCodeRow;
      const int best = SearchStep(work[w], work[1 - w], x[t * stride], &scratch.Codes[row]);
      w = 1 - w;
      Prune(work[w], best);
    }
    for (int t = t1; t > t0; --t) {
      const std::uint8_t* row = &scratch.Codes[static_cast<std::size_t>(t - t0 - 1) * kCodeRow];
      const std::uint8_t code = row[state];
      nibbles[t - 1] = code & 0x0f;
      state =
          SourceIndex(state / kSurvivors, state % kSurvivors, code, row) * kSurvivors + (code >> 4);
    }
  }
  return state / kSurvivors;
}

}  // namespace

std::size_t IMASearchStates() {
  return kStates;
}
std::size_t IMASearchCodeRow() {
  return kCodeRow;
}

bool MakeIMABlockLayout(std::int32_t block_bytes, std::int32_t channels, TIMABlockLayout& layout) {
  if (channels < 1 || channels > kIMAMaxChannels || block_bytes > kIMAMaxBlockBytes) return false;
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

void EncodeIMABlock(const TIMABlockLayout& layout, const std::int16_t* samples, std::uint8_t* block,
                    TIMAEncoderScratch& scratch) {
  const int frames = layout.FramesPerBlock;
  const int channels = layout.Channels;
  scratch.Nibbles.resize(static_cast<std::size_t>(frames));
  for (int c = 0; c < channels; ++c) {
    const int start = SearchChannel(samples + c, channels, frames, scratch, scratch.Nibbles.data());
    WriteHeader(layout, c, samples[c], start, block);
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
