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

constexpr std::int32_t ClampSample(std::int32_t v) {
  return std::clamp<std::int32_t>(v, -32768, 32767);
}

// Difference magnitude the decoder adds for nibble magnitude m (0..7) at the given step.
constexpr std::int32_t Difference(std::int32_t step, unsigned m) {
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
// are exact integer sums, so the result does not depend on the machine or the order of work.
constexpr int kSurvivors = kIMASearchSurvivors;
constexpr int kStates = kIMAStepCount * kSurvivors;

using TCost = std::int64_t;
constexpr TCost kDead = std::numeric_limits<TCost>::max();

// The difference the decoder adds for every step index and nibble magnitude.
struct TDifferenceTable {
  std::int32_t Value[kIMAStepCount][8];
};
constexpr TDifferenceTable MakeDifferenceTable() {
  TDifferenceTable t{};
  for (int i = 0; i < kIMAStepCount; ++i) {
    for (unsigned m = 0; m < 8; ++m)
      t.Value[i][m] = Difference(kStepTable[static_cast<std::size_t>(i)], m);
  }
  return t;
}
constexpr TDifferenceTable kDifferences = MakeDifferenceTable();

// What survives one sample: the cost and predictor of every state.
struct TSearchStep {
  TCost* Cost;  // [index][slot], each index's slots sorted by cost; the dead ones last
  std::int16_t* Predictor;
};

// The best kSurvivors arrivals at every step index during one sample. Each arrival's predictor,
// code and source travel packed in one word, so that sorting one in moves two values.
struct TArrivals {
  TCost Cost[kIMAStepCount][kSurvivors];
  std::uint32_t Move[kIMAStepCount][kSurvivors];  // predictor (16 bits) | code << 16 | source << 24
};

constexpr std::uint32_t PackMove(std::int32_t predictor, unsigned code, unsigned source) {
  return static_cast<std::uint16_t>(predictor) | (code << 16) | (source << 24);
}
constexpr std::int16_t MovePredictor(std::uint32_t move) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(move & 0xffff));
}
constexpr std::uint8_t MoveCode(std::uint32_t move) {
  return static_cast<std::uint8_t>(move >> 16);
}
constexpr std::uint8_t MoveSource(std::uint32_t move) {
  return static_cast<std::uint8_t>(move >> 24);
}

// Offers one move to index j. Arrivals with equal predictors have one future, so only the
// cheaper stays; among equal costs the earlier offer stays.
inline void Offer(TArrivals& a, int j, TCost cost, std::int32_t predictor, unsigned code,
                  unsigned source) {
  TCost* c = a.Cost[j];
  if (cost >= c[kSurvivors - 1]) return;
  std::uint32_t* o = a.Move[j];
  const auto key = static_cast<std::uint16_t>(predictor);
  int k = 0;
  for (; k < kSurvivors; ++k) {
    if (c[k] == kDead) {
      k = kSurvivors;
      break;
    }
    if (static_cast<std::uint16_t>(o[k] & 0xffff) == key) break;
  }
  if (k < kSurvivors) {
    if (cost >= c[k]) return;
  } else {
    k = kSurvivors - 1;
  }
  // Slot k is free for the new arrival; slide it down to its place.
  while (k > 0 && cost < c[k - 1]) {
    c[k] = c[k - 1];
    o[k] = o[k - 1];
    --k;
  }
  c[k] = cost;
  o[k] = PackMove(predictor, code, source);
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

// Live paths per step index of a step: the dead slots of an index come last. The step indices
// with live paths, ascending, go into a list, so that the passes skip the dead ones.
struct TLiveIndices {
  std::uint8_t Count[kIMAStepCount];  // live paths per step index
  std::uint8_t List[kIMAStepCount];   // the indices with any, ascending
  int Size = 0;
};

void CountLive(const TSearchStep& s, TLiveIndices& live) {
  live.Size = 0;
  for (int i = 0; i < kIMAStepCount; ++i) {
    int n = 0;
    while (n < kSurvivors && s.Cost[i * kSurvivors + n] != kDead) ++n;
    live.Count[i] = static_cast<std::uint8_t>(n);
    if (n != 0) live.List[live.Size++] = static_cast<std::uint8_t>(i);
  }
}

// Moves of magnitude 0..3 from the paths at step index i: they all lead to index i - 1
// (clamped). The sign follows the target: the other sign is never nearer. Of the four magnitudes
// only the two around the target can be worth keeping: a farther one costs more now and leaves
// the same step index. The sink sees every move (target index, cost, predictor, code); it may
// stop the walk over the index's slots, which come cheapest first.
template <class TSink>
inline void LowMoves(const TSearchStep& cur, int i, int live, std::int32_t x, TSink& sink) {
  const std::int32_t* v = kDifferences.Value[i];
  const int j = i > 0 ? i - 1 : 0;
  for (int k = 0; k < live; ++k) {
    const TCost base = cur.Cost[i * kSurvivors + k];
    if (sink.Stop(j, base)) break;  // the slots after it cost more still
    const std::int32_t p = cur.Predictor[i * kSurvivors + k];
    const bool down = x < p;
    const std::int32_t want = down ? p - x : x - p;
    const unsigned lo = (v[1] <= want ? 1u : 0u) + (v[2] <= want ? 1u : 0u);
    for (unsigned m = lo; m < lo + 2; ++m) {
      const std::int32_t r = ClampSample(down ? p - v[m] : p + v[m]);
      const TCost e = x - r;
      sink.Take(j, base + e * e, r, (m | (down ? 8u : 0u)) | (static_cast<unsigned>(k) << 4), i);
    }
  }
}

// The move of magnitude m (4..7) from the paths at step index i, to index j.
template <class TSink>
inline void HighMoves(const TSearchStep& cur, int i, int live, unsigned m, int j, std::int32_t x,
                      TSink& sink) {
  const std::int32_t v = kDifferences.Value[i][m];
  for (int k = 0; k < live; ++k) {
    const TCost base = cur.Cost[i * kSurvivors + k];
    if (sink.Stop(j, base)) break;
    const std::int32_t p = cur.Predictor[i * kSurvivors + k];
    const bool down = x < p;
    const std::int32_t r = ClampSample(down ? p - v : p + v);
    const TCost e = x - r;
    sink.Take(j, base + e * e, r, (m | (down ? 8u : 0u)) | (static_cast<unsigned>(k) << 4), i);
  }
}

// All moves of one sample, in a fixed order: every index sees the low moves from above first,
// then the rises of magnitude 4 to 7, each from below; list holds the source indices to walk,
// ascending.
template <class TSink>
void AllMoves(const TSearchStep& cur, const std::uint8_t* live, const std::uint8_t* list, int size,
              std::int32_t x, TSink& sink) {
  // Index 0 hears from index 1 before itself.
  const int first = size > 0 && list[0] == 0 ? 1 : 0;
  for (int n = first; n < size; ++n) LowMoves(cur, list[n], live[list[n]], x, sink);
  if (first != 0) LowMoves(cur, 0, live[0], x, sink);
  for (unsigned m = 4; m < 8; ++m) {
    const int adjust = kIndexAdjust[m];
    // Rises beyond the last step fold onto it, and come in the same ascending order.
    for (int n = 0; n < size; ++n) {
      const int i = list[n];
      HighMoves(cur, i, live[i], m, std::min(i + adjust, kLastStep), x, sink);
    }
  }
}

// The moves of AllMoves that reach index j, in the same order.
template <class TSink>
void MovesTo(const TSearchStep& cur, const std::uint8_t* live, int j, std::int32_t x, TSink& sink) {
  if (j == 0) {
    if (live[1] != 0) LowMoves(cur, 1, live[1], x, sink);
    if (live[0] != 0) LowMoves(cur, 0, live[0], x, sink);
  } else if (j < kLastStep && live[j + 1] != 0) {
    LowMoves(cur, j + 1, live[j + 1], x, sink);
  }
  for (unsigned m = 4; m < 8; ++m) {
    const int adjust = kIndexAdjust[m];
    if (j < kLastStep) {
      const int i = j - adjust;
      if (i >= 0 && live[i] != 0) HighMoves(cur, i, live[i], m, j, x, sink);
    } else {
      for (int i = kLastStep - adjust; i < kIMAStepCount; ++i) {
        if (live[i] != 0) HighMoves(cur, i, live[i], m, j, x, sink);
      }
    }
  }
}

// The first pass finds the cheapest move (the lowest index of equals): it is the next sample's
// best path, which sets the pruning bound before any move is kept.
struct TBestSink {
  TCost Cost = kDead;
  int Index = kIMAStepCount;
  bool Stop(int, TCost base) const { return base > Cost; }
  void Take(int j, TCost cost, std::int32_t, unsigned, int) {
    if (cost < Cost || (cost == Cost && j < Index)) {
      Cost = cost;
      Index = j;
    }
  }
};

// Pruning, for speed. The extra paths of every index, and every path below the best one's
// index, are dropped once they cost more than the best by kPruneSteps squared quarter-steps of
// the best one's quantiser: such paths do not catch up. The cheapest path of every index above
// the best stays whatever it costs: it is what a sudden loud edge (a square wave, a click) needs
// a few samples later, and pruning it costs up to 10 dB on such signals. The second pass keeps
// the moves within the bound in the arrivals; a third keeps, for every index from the best one's
// up that none of them reached, the cheapest move beyond the bound.
constexpr TCost kPruneSteps = 16;

struct TKeepSink {
  TArrivals& A;
  TCost Bound;
  bool Stop(int j, TCost base) const { return base > Bound || base >= A.Cost[j][kSurvivors - 1]; }
  void Take(int j, TCost cost, std::int32_t predictor, unsigned code, int source) {
    if (cost <= Bound) Offer(A, j, cost, predictor, code, static_cast<unsigned>(source));
  }
};

// The third pass finds the cheapest move to one index from the best one's up that no move
// within the bound reached; the first of equals stays. It weighs every move to that index, with
// no early stop, and keeps the cheapest with masks rather than a condition: the costs there do not
// predict branches.
struct TReserveSink {
  TCost Cost = kDead;
  std::uint32_t Move = 0;
  bool Stop(int, TCost) const { return false; }
  void Take(int, TCost cost, std::int32_t predictor, unsigned code, int source) {
    const std::uint64_t wide = 0 - static_cast<std::uint64_t>(cost < Cost);
    const auto narrow = static_cast<std::uint32_t>(wide);
    Cost = static_cast<TCost>((static_cast<std::uint64_t>(cost) & wide) |
                              (static_cast<std::uint64_t>(Cost) & ~wide));
    Move = (PackMove(predictor, code, static_cast<unsigned>(source)) & narrow) | (Move & ~narrow);
  }
};

// One sample of the search: from cur (with live paths per index) to next for target sample x;
// live then counts the paths of next. row receives, for every state, the move that reached it
// (see kCodeRow).
void SearchStep(const TSearchStep& cur, TLiveIndices& live, const TSearchStep& next, std::int32_t x,
                std::uint8_t* row) {
  // The cheapest move does not depend on the order the moves come in, so the moves of the
  // cheapest path go first: the bound they set lets the walk skip most paths.
  TBestSink best;
  {
    int cheapest = live.List[0];
    for (int n = 1; n < live.Size; ++n) {
      const int i = live.List[n];
      if (cur.Cost[i * kSurvivors] < cur.Cost[cheapest * kSurvivors]) cheapest = i;
    }
    LowMoves(cur, cheapest, 1, x, best);
    for (unsigned m = 4; m < 8; ++m) {
      HighMoves(cur, cheapest, 1, m, std::min(cheapest + kIndexAdjust[m], kLastStep), x, best);
    }
  }
  // The paths that cost more than that already have no cheaper move.
  std::uint8_t within[kIMAStepCount];
  int within_size = 0;
  for (int n = 0; n < live.Size; ++n) {
    const int i = live.List[n];
    if (cur.Cost[i * kSurvivors] <= best.Cost) within[within_size++] = static_cast<std::uint8_t>(i);
  }
  AllMoves(cur, live.Count, within, within_size, x, best);
  const TCost step = kStepTable[static_cast<std::size_t>(best.Index)];
  TArrivals a;
  for (int j = 0; j < kIMAStepCount; ++j) {
    for (int k = 0; k < kSurvivors; ++k) {
      a.Cost[j][k] = kDead;
      a.Move[j][k] = 0;
    }
  }
  TKeepSink keep{a, best.Cost + kPruneSteps * step * step / 16 + kPruneSteps};
  // Only the indices whose cheapest path is within the bound have moves to keep.
  within_size = 0;
  for (int n = 0; n < live.Size; ++n) {
    const int i = live.List[n];
    if (cur.Cost[i * kSurvivors] <= keep.Bound)
      within[within_size++] = static_cast<std::uint8_t>(i);
  }
  AllMoves(cur, live.Count, within, within_size, x, keep);
  // The third pass, walked by target: only the indices that no kept move reached.
  for (int j = best.Index; j < kIMAStepCount; ++j) {
    if (a.Cost[j][0] != kDead) continue;
    TReserveSink reserve;
    MovesTo(cur, live.Count, j, x, reserve);
    a.Cost[j][0] = reserve.Cost;
    a.Move[j][0] = reserve.Move;
  }
  for (int j = 0; j < kIMAStepCount; ++j) {
    for (int k = 0; k < kSurvivors; ++k) {
      next.Cost[j * kSurvivors + k] = a.Cost[j][k];
      next.Predictor[j * kSurvivors + k] = MovePredictor(a.Move[j][k]);
      row[j * kSurvivors + k] = MoveCode(a.Move[j][k]);
    }
  }
  CountLive(next, live);
  for (int k = 0; k < kSurvivors; ++k) {
    row[kStates + k] = MoveSource(a.Move[0][k]);
    row[kStates + kSurvivors + k] = MoveSource(a.Move[kLastStep][k]);
  }
}

// Commits the paths of one step index to those descending from the state keep of kCommit
// samples ago (label is each state's ancestor there): the others die, the survivors move up to
// the first slots, in cost order, and their row entries move with them.
void KeepDescendants(const TSearchStep& s, std::int16_t* label, std::uint8_t* row, int keep) {
  for (int j = 0; j < kIMAStepCount; ++j) {
    int n = 0;
    for (int k = 0; k < kSurvivors; ++k) {
      const int from = j * kSurvivors + k;
      if (s.Cost[from] == kDead || label[from] != keep) continue;
      const int to = j * kSurvivors + n;
      s.Cost[to] = s.Cost[from];
      s.Predictor[to] = s.Predictor[from];
      label[to] = label[from];
      row[to] = row[from];
      if (j == 0) row[kStates + n] = row[kStates + k];
      if (j == kLastStep) row[kStates + kSurvivors + n] = row[kStates + kSurvivors + k];
      ++n;
    }
    for (; n < kSurvivors; ++n) s.Cost[j * kSurvivors + n] = kDead;
  }
}

// Follows the moves back from state at sample t to sample t0, writing the nibbles of samples
// t0 + 1 .. t; returns the state at t0.
int TraceBack(const std::uint8_t* codes, int t, int t0, int state, std::uint8_t* nibbles) {
  for (; t > t0; --t) {
    const std::uint8_t* row =
        codes + static_cast<std::size_t>((t - 1) % (2 * kIMASearchCommit)) * kCodeRow;
    const std::uint8_t code = row[state];
    nibbles[t - 1] = code & 0x0f;
    state =
        SourceIndex(state / kSurvivors, state % kSurvivors, code, row) * kSurvivors + (code >> 4);
  }
  return state;
}

// Searches the nibbles of one channel: x holds frames samples, stride apart; nibbles receives
// frames - 1. Returns the starting step index. The search runs forward once, recording the moves
// of the last 2 * kIMASearchCommit samples only. Every kIMASearchCommit samples it commits: the
// best path's ancestor of kIMASearchCommit samples ago becomes the only one, its descendants
// alone go on, and the path up to it is final. Paths that part further back than that almost
// never win, and the memory stays small.
int SearchChannel(const std::int16_t* x, int stride, int frames, TIMAEncoderScratch& scratch,
                  std::uint8_t* nibbles) {
  const int moves = frames - 1;
  constexpr int kCommit = kIMASearchCommit;
  scratch.Cost.resize(2 * static_cast<std::size_t>(kStates));
  scratch.Predictor.resize(2 * static_cast<std::size_t>(kStates));
  scratch.Label.resize(2 * static_cast<std::size_t>(kStates));
  scratch.Codes.resize(static_cast<std::size_t>(2 * kCommit) * kCodeRow);
  const TSearchStep work[2] = {{scratch.Cost.data(), scratch.Predictor.data()},
                               {scratch.Cost.data() + kStates, scratch.Predictor.data() + kStates}};
  std::int16_t* label[2] = {scratch.Label.data(), scratch.Label.data() + kStates};
  for (int state = 0; state < kStates; ++state) {
    work[0].Cost[state] = state % kSurvivors == 0 ? 0 : kDead;
    work[0].Predictor[state] = x[0];  // the header holds the first sample exactly
    label[0][state] = static_cast<std::int16_t>(state);
  }
  if (moves == 0) return 0;

  TLiveIndices live;
  CountLive(work[0], live);
  int w = 0;
  int start = -1;     // the starting state, once committed
  int committed = 0;  // the sample whose state is committed
  for (int t = 1; t <= moves; ++t) {
    std::uint8_t* row =
        &scratch.Codes[static_cast<std::size_t>((t - 1) % (2 * kCommit)) * kCodeRow];
    SearchStep(work[w], live, work[1 - w], x[t * stride], row);
    for (int n = 0; n < live.Size; ++n) {
      const int j = live.List[n];
      for (int k = 0; k < live.Count[j]; ++k) {
        const int state = j * kSurvivors + k;
        const std::uint8_t code = row[state];
        const int from = SourceIndex(j, k, code, row) * kSurvivors + (code >> 4);
        label[1 - w][state] = label[w][from];
      }
    }
    w = 1 - w;
    if (t % kCommit == 0 && t < moves) {
      int best = 0;
      for (int s = 1; s < kStates; ++s) {
        if (work[w].Cost[s] < work[w].Cost[best]) best = s;
      }
      const int keep = label[w][best];
      KeepDescendants(work[w], label[w], row, keep);
      CountLive(work[w], live);
      // The path up to the newly committed state: it descends from the one committed before.
      const int from = TraceBack(scratch.Codes.data(), t - kCommit, committed, keep, nibbles);
      if (start < 0) start = from;
      committed = t - kCommit;
      for (int s = 0; s < kStates; ++s) label[w][s] = static_cast<std::int16_t>(s);
    }
  }
  int state = 0;  // the cheapest end of all
  for (int s = 1; s < kStates; ++s) {
    if (work[w].Cost[s] < work[w].Cost[state]) state = s;
  }
  const int from = TraceBack(scratch.Codes.data(), moves, committed, state, nibbles);
  if (start < 0) start = from;
  return start / kSurvivors;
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
