#include "ima_block_codec.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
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

// Difference magnitude the reference decoder adds for nibble magnitude m (0..7) at the given step.
constexpr std::int32_t Difference(std::int32_t step, unsigned m) {
  std::int32_t diff = step >> 3;
  if (m & 4) diff += step;
  if (m & 2) diff += step >> 1;
  if (m & 1) diff += step >> 2;
  return diff;
}

// The same for the multiplying decoders: up to 2 more at small steps, as the shifts above drop
// the low bits of each term.
constexpr std::int32_t MultipliedDifference(std::int32_t step, unsigned m) {
  return (static_cast<std::int32_t>(2 * m + 1) * step) >> 3;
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

// The search. Its state is that of both decoder families: the step index, which the nibbles
// alone set, and two predictors, the reference decoder's and the multiplying decoder's, which
// drift apart by up to 2 a sample at small steps. A path's cost is the squared error of both, so
// that the search keeps both near the input. For every step index it keeps the kSurvivors
// cheapest paths (cost so far) with distinct predictor pairs, so that paths which reach one index
// with different predictors are not merged too early. Every header step index starts at cost 0,
// so the search also picks each block's starting step index. Costs are exact integer sums, so the
// result does not depend on the machine or the order of work.
constexpr int kSurvivors = kIMASearchSurvivors;
constexpr int kStates = kIMAStepCount * kSurvivors;

using TCost = std::int64_t;
constexpr TCost kDead = std::numeric_limits<TCost>::max();

// Both predictors of a path in one word: the reference decoder's in the low 16 bits, the
// multiplying decoder's in the high 16.
using TPair = std::uint32_t;
constexpr TPair MakePair(std::int32_t reference, std::int32_t multiplied) {
  return static_cast<std::uint16_t>(reference) |
         (static_cast<std::uint32_t>(static_cast<std::uint16_t>(multiplied)) << 16);
}
constexpr std::int32_t PairReference(TPair p) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(p & 0xffff));
}
constexpr std::int32_t PairMultiplied(TPair p) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(p >> 16));
}

// How much each decoder's squared error counts in a path's cost.
struct TWeights {
  TCost Reference;
  TCost Multiplied;
};

// What one decoded sample adds to a path's cost: the weighted squared errors of both decoders.
inline TCost Error(const TWeights& w, std::int32_t x, std::int32_t reference,
                   std::int32_t multiplied) {
  const TCost a = x - reference;
  const TCost b = x - multiplied;
  return w.Reference * a * a + w.Multiplied * b * b;
}

// The differences both decoders add for every step index and nibble magnitude.
struct TDifferenceTable {
  std::int32_t Reference[kIMAStepCount][8];
  std::int32_t Multiplied[kIMAStepCount][8];
};
constexpr TDifferenceTable MakeDifferenceTable() {
  TDifferenceTable t{};
  for (int i = 0; i < kIMAStepCount; ++i) {
    for (unsigned m = 0; m < 8; ++m) {
      t.Reference[i][m] = Difference(kStepTable[static_cast<std::size_t>(i)], m);
      t.Multiplied[i][m] = MultipliedDifference(kStepTable[static_cast<std::size_t>(i)], m);
    }
  }
  return t;
}
constexpr TDifferenceTable kDifferences = MakeDifferenceTable();

// What survives one sample: the cost and predictors of every state, and how the cost is counted.
struct TSearchStep {
  TCost* Cost;  // [index][slot], each index's slots sorted by cost; the dead ones last
  // The move that reached each state: its predictors, code, source and the state's ancestor at
  // the last commit in one word (PackMove), so that sorting an arrival in moves two values; the
  // arrivals of a sample are its next states.
  std::uint64_t* Move;
  TWeights Weights;
};

constexpr std::uint64_t PackMove(TPair pair, unsigned code, std::uint64_t origin) {
  return pair | (static_cast<std::uint64_t>(code) << 32) | origin;
}
// Where a move comes from, in its place in the word: the source step index, and the ancestor
// (label) that the move's path inherits from the source state.
constexpr std::uint64_t kLabelBits = 0xffffull << 48;
constexpr std::uint64_t MoveOrigin(std::uint64_t source_move, int source) {
  return (source_move & kLabelBits) | (static_cast<std::uint64_t>(source) << 40);
}
constexpr std::uint64_t WithLabel(std::uint64_t move, int label) {
  return (move & ~kLabelBits) | (static_cast<std::uint64_t>(label) << 48);
}
constexpr int MoveLabel(std::uint64_t move) {
  return static_cast<int>(move >> 48);
}
constexpr TPair MovePair(std::uint64_t move) {
  return static_cast<TPair>(move & 0xffffffffu);
}
constexpr std::uint8_t MoveCode(std::uint64_t move) {
  return static_cast<std::uint8_t>(move >> 32);
}
constexpr std::uint8_t MoveSource(std::uint64_t move) {
  return static_cast<std::uint8_t>(move >> 40);
}

// Offers one move to index j. Arrivals with equal predictor pairs have one future, so only the
// cheaper stays; among equal costs the earlier offer stays.
inline void Offer(const TSearchStep& a, int j, TCost cost, TPair pair, TPair key, unsigned code,
                  std::uint64_t origin) {
  TCost* c = a.Cost + j * kSurvivors;
  if (cost >= c[kSurvivors - 1]) return;
  std::uint64_t* o = a.Move + j * kSurvivors;
  int k = 0;
  for (; k < kSurvivors; ++k) {
    if (c[k] == kDead) {
      k = kSurvivors;
      break;
    }
    if (((MovePair(o[k]) ^ pair) & key) == 0) break;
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
  o[k] = PackMove(pair, code, origin);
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
// (clamped). The sign follows the target as seen from the weighted middle of the two predictors:
// the other sign is never nearer for both. Of the four magnitudes only the two around the target
// can be worth keeping: a farther one costs more now and leaves the same step index. The sink
// sees every move (target index, cost, predictors, code); it may stop the walk over the index's
// slots, which come cheapest first. Without kDual only the reference decoder counts, and the
// multiplying predictor is not followed (it is left equal to the reference one).
template <bool kDual, class TSink>
inline void LowMoves(const TSearchStep& cur, int i, int live, std::int32_t x, TSink& sink) {
  const std::int32_t* vr = kDifferences.Reference[i];
  const std::int32_t* vm = kDifferences.Multiplied[i];
  const TWeights& w = cur.Weights;
  const int j = i > 0 ? i - 1 : 0;
  for (int k = 0; k < live; ++k) {
    const TCost base = cur.Cost[i * kSurvivors + k];
    if (sink.Stop(j, base)) break;  // the slots after it cost more still
    const std::uint64_t move = cur.Move[i * kSurvivors + k];
    const TPair pair = MovePair(move);
    const std::uint64_t origin = MoveOrigin(move, i);
    const std::int32_t pr = PairReference(pair);
    const std::int32_t pm = PairMultiplied(pair);
    TCost pull = x - pr;
    TCost lo_pull = vr[1];
    TCost hi_pull = vr[2];
    if constexpr (kDual) {
      pull = w.Reference * (x - pr) + w.Multiplied * (x - pm);
      lo_pull = w.Reference * vr[1] + w.Multiplied * vm[1];
      hi_pull = w.Reference * vr[2] + w.Multiplied * vm[2];
    }
    const bool down = pull < 0;
    const TCost want = down ? -pull : pull;
    const unsigned lo = (lo_pull <= want ? 1u : 0u) + (hi_pull <= want ? 1u : 0u);
    for (unsigned m = lo; m < lo + 2; ++m) {
      const std::int32_t r = ClampSample(down ? pr - vr[m] : pr + vr[m]);
      const unsigned code = (m | (down ? 8u : 0u)) | (static_cast<unsigned>(k) << 4);
      if constexpr (kDual) {
        const std::int32_t q = ClampSample(down ? pm - vm[m] : pm + vm[m]);
        sink.Take(j, base + Error(w, x, r, q), MakePair(r, q), code, origin);
      } else {
        const TCost e = x - r;
        sink.Take(j, base + e * e, MakePair(r, r), code, origin);
      }
    }
  }
}

// The move of magnitude m (4..7) from the paths at step index i, to index j.
template <bool kDual, class TSink>
inline void HighMoves(const TSearchStep& cur, int i, int live, unsigned m, int j, std::int32_t x,
                      TSink& sink) {
  const std::int32_t vr = kDifferences.Reference[i][m];
  const std::int32_t vm = kDifferences.Multiplied[i][m];
  const TWeights& w = cur.Weights;
  for (int k = 0; k < live; ++k) {
    const TCost base = cur.Cost[i * kSurvivors + k];
    if (sink.Stop(j, base)) break;
    const std::uint64_t move = cur.Move[i * kSurvivors + k];
    const TPair pair = MovePair(move);
    const std::uint64_t origin = MoveOrigin(move, i);
    const std::int32_t pr = PairReference(pair);
    const std::int32_t pm = PairMultiplied(pair);
    const unsigned mag = m | (static_cast<unsigned>(k) << 4);
    if constexpr (kDual) {
      const bool down = w.Reference * (x - pr) + w.Multiplied * (x - pm) < 0;
      const std::int32_t r = ClampSample(down ? pr - vr : pr + vr);
      const std::int32_t q = ClampSample(down ? pm - vm : pm + vm);
      sink.Take(j, base + Error(w, x, r, q), MakePair(r, q), mag | (down ? 8u : 0u), origin);
    } else {
      const bool down = x < pr;
      const std::int32_t r = ClampSample(down ? pr - vr : pr + vr);
      const TCost e = x - r;
      sink.Take(j, base + e * e, MakePair(r, r), mag | (down ? 8u : 0u), origin);
    }
  }
}

// All moves of one sample, in a fixed order: every index sees the low moves from above first,
// then the rises of magnitude 4 to 7, each from below; list holds the source indices to walk,
// ascending.
template <bool kDual, class TSink>
void AllMoves(const TSearchStep& cur, const std::uint8_t* live, const std::uint8_t* list, int size,
              std::int32_t x, TSink& sink) {
  // Index 0 hears from index 1 before itself.
  const int first = size > 0 && list[0] == 0 ? 1 : 0;
  for (int n = first; n < size; ++n) LowMoves<kDual>(cur, list[n], live[list[n]], x, sink);
  if (first != 0) LowMoves<kDual>(cur, 0, live[0], x, sink);
  for (unsigned m = 4; m < 8; ++m) {
    const int adjust = kIndexAdjust[m];
    // Rises beyond the last step fold onto it, and come in the same ascending order.
    for (int n = 0; n < size; ++n) {
      const int i = list[n];
      HighMoves<kDual>(cur, i, live[i], m, std::min(i + adjust, kLastStep), x, sink);
    }
  }
}

// The moves of AllMoves that reach index j, in the same order.
template <bool kDual, class TSink>
void MovesTo(const TSearchStep& cur, const std::uint8_t* live, int j, std::int32_t x, TSink& sink) {
  if (j == 0) {
    if (live[1] != 0) LowMoves<kDual>(cur, 1, live[1], x, sink);
    if (live[0] != 0) LowMoves<kDual>(cur, 0, live[0], x, sink);
  } else if (j < kLastStep && live[j + 1] != 0) {
    LowMoves<kDual>(cur, j + 1, live[j + 1], x, sink);
  }
  for (unsigned m = 4; m < 8; ++m) {
    const int adjust = kIndexAdjust[m];
    if (j < kLastStep) {
      const int i = j - adjust;
      if (i >= 0 && live[i] != 0) HighMoves<kDual>(cur, i, live[i], m, j, x, sink);
    } else {
      for (int i = kLastStep - adjust; i < kIMAStepCount; ++i) {
        if (live[i] != 0) HighMoves<kDual>(cur, i, live[i], m, j, x, sink);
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
  void Take(int j, TCost cost, TPair, unsigned, std::uint64_t) {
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
// up that none of them reached, the cheapest move beyond the bound. The bound is kPruneSteps
// squared quarter-steps plus kPruneFloor: 10 rather than 16 keeps the anchors' quality
// within 0.01 dB under both decoders at 0.9 of the work; 8 or fewer lose a path that a lone click
// needs (0.3 dB there).
constexpr TCost kPruneSteps = 10;
constexpr TCost kPruneFloor = 16;

struct TKeepSink {
  const TSearchStep& A;
  TCost Bound;
  TPair Key;
  bool Stop(int j, TCost base) const {
    return base > Bound || base >= A.Cost[j * kSurvivors + kSurvivors - 1];
  }
  void Take(int j, TCost cost, TPair pair, unsigned code, std::uint64_t origin) {
    if (cost <= Bound) Offer(A, j, cost, pair, Key, code, origin);
  }
};

// The third pass finds the cheapest move to one index from the best one's up that no move
// within the bound reached; the first of equals stays. It weighs every move to that index, with
// no early stop, and keeps the cheapest with masks rather than a condition: the costs there do not
// predict branches.
struct TReserveSink {
  TCost Cost = kDead;
  std::uint64_t Move = 0;
  bool Stop(int, TCost) const { return false; }
  void Take(int, TCost cost, TPair pair, unsigned code, std::uint64_t origin) {
    const std::uint64_t mask = 0 - static_cast<std::uint64_t>(cost < Cost);
    Cost = static_cast<TCost>((static_cast<std::uint64_t>(cost) & mask) |
                              (static_cast<std::uint64_t>(Cost) & ~mask));
    Move = (PackMove(pair, code, origin) & mask) | (Move & ~mask);
  }
};

// One sample of the search: from cur (with live paths per index) to next for target sample x;
// live then counts the paths of next. row receives, for every state, the move that reached it
// (see kCodeRow).
template <bool kDual>
void SearchStep(const TSearchStep& cur, TLiveIndices& live, const TSearchStep& next, std::int32_t x,
                int reserve_top, std::uint8_t* row) {
  // The cheapest move does not depend on the order the moves come in, so the moves of the
  // cheapest path go first: the bound they set lets the walk skip most paths.
  TBestSink best;
  {
    int cheapest = live.List[0];
    for (int n = 1; n < live.Size; ++n) {
      const int i = live.List[n];
      if (cur.Cost[i * kSurvivors] < cur.Cost[cheapest * kSurvivors]) cheapest = i;
    }
    LowMoves<kDual>(cur, cheapest, 1, x, best);
    for (unsigned m = 4; m < 8; ++m) {
      HighMoves<kDual>(cur, cheapest, 1, m, std::min(cheapest + kIndexAdjust[m], kLastStep), x,
                       best);
    }
  }
  // The paths that cost more than that already have no cheaper move.
  std::uint8_t within[kIMAStepCount];
  int within_size = 0;
  for (int n = 0; n < live.Size; ++n) {
    const int i = live.List[n];
    if (cur.Cost[i * kSurvivors] <= best.Cost) within[within_size++] = static_cast<std::uint8_t>(i);
  }
  AllMoves<kDual>(cur, live.Count, within, within_size, x, best);
  const TCost step = kStepTable[static_cast<std::size_t>(best.Index)];
  const TSearchStep& a = next;
  std::fill(next.Cost, next.Cost + kStates, kDead);
  const TWeights& w = cur.Weights;
  const TCost scale = (w.Reference + w.Multiplied + 1) / 2;
  // A predictor whose error does not count tells paths apart no more.
  const TPair key = (w.Reference != 0 ? 0xffffu : 0u) | (w.Multiplied != 0 ? 0xffff0000u : 0u);
  TKeepSink keep{a, best.Cost + scale * (kPruneSteps * step * step / 16 + kPruneFloor), key};
  // Only the indices whose cheapest path is within the bound have moves to keep.
  within_size = 0;
  for (int n = 0; n < live.Size; ++n) {
    const int i = live.List[n];
    if (cur.Cost[i * kSurvivors] <= keep.Bound)
      within[within_size++] = static_cast<std::uint8_t>(i);
  }
  AllMoves<kDual>(cur, live.Count, within, within_size, x, keep);
  // The third pass, walked by target: only the indices that no kept move reached.
  for (int j = best.Index; j <= reserve_top; ++j) {
    if (a.Cost[j * kSurvivors] != kDead) continue;
    TReserveSink reserve;
    MovesTo<kDual>(cur, live.Count, j, x, reserve);
    a.Cost[j * kSurvivors] = reserve.Cost;
    a.Move[j * kSurvivors] = reserve.Move;
  }
  CountLive(next, live);
  // The row records the live states' moves only: nothing reads a dead state's.
  for (int n = 0; n < live.Size; ++n) {
    const int j = live.List[n];
    for (int k = 0; k < live.Count[j]; ++k) {
      row[j * kSurvivors + k] = MoveCode(next.Move[j * kSurvivors + k]);
    }
  }
  for (int k = 0; k < live.Count[0]; ++k) row[kStates + k] = MoveSource(next.Move[k]);
  for (int k = 0; k < live.Count[kLastStep]; ++k) {
    row[kStates + kSurvivors + k] = MoveSource(next.Move[kLastStep * kSurvivors + k]);
  }
}

// Commits the paths of one step index to those descending from the state keep of kCommit
// samples ago (each move's label is its state's ancestor there): the others die, the survivors
// move up to the first slots, in cost order, and their row entries move with them. Every survivor
// then labels itself.
void KeepDescendants(const TSearchStep& s, std::uint8_t* row, int keep) {
  for (int j = 0; j < kIMAStepCount; ++j) {
    int n = 0;
    for (int k = 0; k < kSurvivors; ++k) {
      const int from = j * kSurvivors + k;
      if (s.Cost[from] == kDead || MoveLabel(s.Move[from]) != keep) continue;
      const int to = j * kSurvivors + n;
      s.Cost[to] = s.Cost[from];
      s.Move[to] = WithLabel(s.Move[from], to);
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

// What a search must reach under the multiplying decoders: the squared error of their plain
// encoder from the step index the first search chose, found once that index is known. A search
// that may give up stops at a commit where the final part of its path already has more error under
// that decoder than the mark: errors only add up, so it could not have passed.
struct TPlainMark {
  bool Known = false;
  TCost Error = 0;
  bool MayGiveUp = false;  // the last weighting is kept whatever it gives, so it may not
};

TCost PlainMarkError(const std::int16_t* x, int stride, int frames, int start,
                     std::uint8_t* nibbles);

// Reserves wait for a loud edge, and a path climbs up to 8 step indices a sample, so a reserve
// is needed only for an edge a few samples ahead. None comes within kReserveLookahead samples
// whose step would be more than twice the largest jump between those samples, so the indices
// above the first such step need no reserve. Against looking to the block's end: the same bytes
// on the music anchors and on excerpts of the quiet versions, 230 bytes in 2.7 MB of the synthetic
// one (the same SNR to 0.01 dB), at 0.7 to 0.85 of the CPU.
constexpr int kReserveLookahead = 32;

// For every sample t of moves, the highest step index that needs a reserve, kept in tops (three
// rows of moves + 1): the maximum over the window of jumps t .. t + kReserveLookahead, from the
// maxima within stretches of the window's length, from each stretch's start and to its end.
std::uint8_t* ReserveTops(const std::int16_t* x, int stride, int moves,
                          std::vector<std::uint8_t>& tops) {
  constexpr int kSpan = kReserveLookahead + 1;
  tops.resize(3 * static_cast<std::size_t>(moves + 1));
  std::uint8_t* top = tops.data();
  std::uint8_t* ahead = top + moves + 1;     // maximum from t to its stretch's end
  std::uint8_t* behind = ahead + moves + 1;  // maximum from its stretch's start to t
  for (int t = 1; t <= moves; ++t) {
    const std::int32_t twice = 2 * std::abs(x[t * stride] - x[(t - 1) * stride]);
    const auto first = std::upper_bound(kStepTable.begin(), kStepTable.end() - 1, twice);
    behind[t] = static_cast<std::uint8_t>(first - kStepTable.begin());
    if ((t - 1) % kSpan != 0) behind[t] = std::max(behind[t], behind[t - 1]);
  }
  for (int t = moves; t >= 1; --t) {
    ahead[t] = behind[t];
    if (t % kSpan != 0 && t < moves) ahead[t] = std::max(ahead[t], ahead[t + 1]);
  }
  for (int t = 1; t <= moves; ++t) {
    const int last = std::min(moves, t + kReserveLookahead);
    top[t] = ahead[t];
    if ((last - 1) / kSpan != (t - 1) / kSpan) top[t] = std::max(top[t], behind[last]);
  }
  return top;
}

// Searches the nibbles of one channel: x holds frames samples, stride apart; nibbles receives
// frames - 1. Returns the starting step index. The search runs forward once, recording the moves
// of the last 2 * kIMASearchCommit samples only. Every kIMASearchCommit samples it commits: the
// best path's ancestor of kIMASearchCommit samples ago becomes the only one, its descendants
// alone go on, and the path up to it is final. Paths that part further back than that almost
// never win, and the memory stays small.
int SearchChannel(const std::int16_t* x, int stride, int frames, const TWeights& weights,
                  TPlainMark& mark, TIMAEncoderScratch& scratch, std::uint8_t* nibbles) {
  const int moves = frames - 1;
  constexpr int kCommit = kIMASearchCommit;
  scratch.Cost.resize(2 * static_cast<std::size_t>(kStates));
  scratch.Move.resize(2 * static_cast<std::size_t>(kStates));
  scratch.Codes.resize(static_cast<std::size_t>(2 * kCommit) * kCodeRow);
  const TSearchStep work[2] = {
      {scratch.Cost.data(), scratch.Move.data(), weights},
      {scratch.Cost.data() + kStates, scratch.Move.data() + kStates, weights}};
  for (int state = 0; state < kStates; ++state) {
    work[0].Cost[state] = state % kSurvivors == 0 ? 0 : kDead;
    // the header sample is exact
    work[0].Move[state] = WithLabel(PackMove(MakePair(x[0], x[0]), 0, 0), state);
  }
  if (moves == 0) return 0;

  std::uint8_t* reserve_top = ReserveTops(x, stride, moves, scratch.ReserveTop);

  // Only the reference decoder counts: the lighter search that follows its predictor alone.
  const bool dual = weights.Multiplied != 0 || weights.Reference != 1;

  TLiveIndices live;
  CountLive(work[0], live);
  int w = 0;
  int start = -1;          // the starting state, once committed
  int committed = 0;       // the sample whose state is committed
  TIMAChannelState check;  // the multiplying decoder on the committed path
  TCost checked = 0;       // and its squared error there
  for (int t = 1; t <= moves; ++t) {
    std::uint8_t* row =
        &scratch.Codes[static_cast<std::size_t>((t - 1) % (2 * kCommit)) * kCodeRow];
    if (dual) {
      SearchStep<true>(work[w], live, work[1 - w], x[t * stride], reserve_top[t], row);
    } else {
      SearchStep<false>(work[w], live, work[1 - w], x[t * stride], reserve_top[t], row);
    }
    w = 1 - w;
    if (t % kCommit == 0 && t < moves) {
      int best = 0;
      for (int s = 1; s < kStates; ++s) {
        if (work[w].Cost[s] < work[w].Cost[best]) best = s;
      }
      const int keep = MoveLabel(work[w].Move[best]);
      KeepDescendants(work[w], row, keep);
      CountLive(work[w], live);
      // The path up to the newly committed state: it descends from the one committed before.
      const int from = TraceBack(scratch.Codes.data(), t - kCommit, committed, keep, nibbles);
      if (start < 0) {
        start = from;
        check = TIMAChannelState{x[0], start / kSurvivors};
        if (!mark.Known) {
          mark.Error = PlainMarkError(x, stride, frames, start / kSurvivors, scratch.Plain.data());
          mark.Known = true;
        }
      }
      for (int f = committed + 1; f <= t - kCommit; ++f) {
        const TCost e =
            x[f * stride] - DecodeIMANibble(check, nibbles[f - 1], TIMADecodeRule::Multiply);
        checked += e * e;
      }
      committed = t - kCommit;
      if (mark.MayGiveUp && checked > mark.Error) return -1;
    }
  }
  int state = 0;  // the cheapest end of all
  for (int s = 1; s < kStates; ++s) {
    if (work[w].Cost[s] < work[w].Cost[state]) state = s;
  }
  const int from = TraceBack(scratch.Codes.data(), moves, committed, state, nibbles);
  if (start < 0) start = from;
  if (!mark.Known) {
    mark.Error = PlainMarkError(x, stride, frames, start / kSurvivors, scratch.Plain.data());
    mark.Known = true;
  }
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

std::int16_t DecodeIMANibble(TIMAChannelState& state, unsigned nibble, TIMADecodeRule rule) {
  const std::int32_t step = kStepTable[static_cast<std::size_t>(state.StepIndex)];
  const std::int32_t diff = rule == TIMADecodeRule::Multiply
                                ? MultipliedDifference(step, nibble & 7)
                                : Difference(step, nibble & 7);
  state.Predictor = ClampSample((nibble & 8) ? state.Predictor - diff : state.Predictor + diff);
  state.StepIndex = std::clamp(state.StepIndex + kIndexAdjust[nibble & 7], 0, kLastStep);
  return static_cast<std::int16_t>(state.Predictor);
}

void DecodeIMABlock(const TIMABlockLayout& layout, const std::uint8_t* block, std::int16_t* samples,
                    TIMADecodeRule rule) {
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
      samples[(k + 1) * channels + c] = DecodeIMANibble(states[c], nibble, rule);
    }
  }
}

namespace {

// The squared errors of one channel's nibbles under both decoder families.
struct TChannelErrors {
  TCost Reference = 0;
  TCost Multiplied = 0;
};

TChannelErrors ChannelErrors(const std::int16_t* x, int stride, int frames, int start,
                             const std::uint8_t* nibbles) {
  TIMAChannelState reference{x[0], start};
  TIMAChannelState multiplied{x[0], start};
  TChannelErrors e;
  for (int f = 1; f < frames; ++f) {
    const std::int32_t v = x[f * stride];
    const unsigned nibble = nibbles[f - 1];
    const TCost a = v - DecodeIMANibble(reference, nibble, TIMADecodeRule::ShiftAdd);
    const TCost b = v - DecodeIMANibble(multiplied, nibble, TIMADecodeRule::Multiply);
    e.Reference += a * a;
    e.Multiplied += b * b;
  }
  return e;
}

// The plain encoder on one channel: the nearest nibble of every sample as the decoder family
// rule reconstructs it, from step index start.
void PlainChannel(const std::int16_t* x, int stride, int frames, int start, TIMADecodeRule rule,
                  std::uint8_t* nibbles) {
  TIMAChannelState state{x[0], start};
  for (int f = 1; f < frames; ++f) {
    const std::int32_t v = x[f * stride];
    const std::int32_t step = kStepTable[static_cast<std::size_t>(state.StepIndex)];
    const unsigned sign = v < state.Predictor ? 8 : 0;
    unsigned best = 0;
    std::int32_t best_e = std::numeric_limits<std::int32_t>::max();
    for (unsigned m = 0; m < 8; ++m) {
      const std::int32_t d =
          rule == TIMADecodeRule::Multiply ? MultipliedDifference(step, m) : Difference(step, m);
      const std::int32_t e =
          std::abs(v - ClampSample(sign ? state.Predictor - d : state.Predictor + d));
      if (e < best_e) {
        best_e = e;
        best = m;
      }
    }
    nibbles[f - 1] = static_cast<std::uint8_t>(best | sign);
    DecodeIMANibble(state, best | sign, rule);
  }
}

// The weightings the search tries on a channel, in order: the first whose output, under the
// multiplying decoders, is at least as good as their plain encoder's (from the step index the
// first search chose) is kept, else the last. Most loud blocks pass the first, which counts the
// reference decoder alone and follows one predictor, as fast as before; on quiet material the
// decoders' differences (up to 2 a sample at the smallest steps) add up, and only a search that
// counts the multiplying decoder's error more keeps it near the plain encoder's quality. At the
// smallest steps the two cannot both be kept near the input, so the later weightings give up
// some of the reference decoder's quality there.
constexpr TWeights kTries[] = {{1, 0}, {2, 1}, {1, 1}, {1, 4}, {1, 16}};

// Whether a channel of a block is so quiet, with no edge, that only the last weighting can
// reach the plain encoder's mark: its samples move by less than kQuietJump on average and never by
// kQuietEdge or more, yet it is louder than dither. Such channels (nearly every block of music at
// -40 or -50 dBFS) nearly always fail every weighting before the last, so the search starts
// there: the same bytes wherever they do, as the last weighting's search does not depend on the
// mark, at half the work (a few blocks in a thousand change, within 0.01 dB).
constexpr std::int32_t kQuietJump = 5;
constexpr std::int32_t kQuietEdge = 64;
constexpr std::int32_t kDitherPeak = 16;

bool SmallStepsOnly(const std::int16_t* x, int stride, int frames) {
  std::int64_t sum = 0;
  std::int32_t largest = 0;
  std::int32_t peak = std::abs(static_cast<std::int32_t>(x[0]));
  for (int f = 1; f < frames; ++f) {
    const std::int32_t jump = std::abs(x[f * stride] - x[(f - 1) * stride]);
    sum += jump;
    largest = std::max(largest, jump);
    peak = std::max(peak, std::abs(static_cast<std::int32_t>(x[f * stride])));
  }
  return frames > 1 && peak >= kDitherPeak && largest < kQuietEdge &&
         sum < static_cast<std::int64_t>(kQuietJump) * (frames - 1);
}

TCost PlainMarkError(const std::int16_t* x, int stride, int frames, int start,
                     std::uint8_t* nibbles) {
  PlainChannel(x, stride, frames, start, TIMADecodeRule::Multiply, nibbles);
  return ChannelErrors(x, stride, frames, start, nibbles).Multiplied;
}

}  // namespace

void EncodeIMABlock(const TIMABlockLayout& layout, const std::int16_t* samples, std::uint8_t* block,
                    TIMAEncoderScratch& scratch) {
  const int frames = layout.FramesPerBlock;
  const int channels = layout.Channels;
  scratch.Nibbles.resize(static_cast<std::size_t>(frames));
  scratch.Plain.resize(static_cast<std::size_t>(frames));
  std::uint8_t* nibbles = scratch.Nibbles.data();
  for (int c = 0; c < channels; ++c) {
    const std::int16_t* x = samples + c;
    int start = 0;
    TPlainMark mark;
    constexpr int kLastTry = static_cast<int>(std::size(kTries)) - 1;
    const bool hopeless = SmallStepsOnly(x, channels, frames);
    if (hopeless) mark.Known = true;  // no mark to reach: the last weighting is kept anyway
    for (int n = hopeless ? kLastTry : 0; n <= kLastTry; ++n) {
      mark.MayGiveUp = n < kLastTry;
      start = SearchChannel(x, channels, frames, kTries[n], mark, scratch, nibbles);
      if (start < 0) continue;
      const TCost error = ChannelErrors(x, channels, frames, start, nibbles).Multiplied;
      if (error <= mark.Error) break;
    }
    WriteHeader(layout, c, samples[c], start, block);
    PackNibbles(layout, c, nibbles, block);
  }
}

void EncodeIMABlockGreedy(const TIMABlockLayout& layout, const std::int16_t* samples,
                          std::uint8_t* block, int start_step_index, TIMADecodeRule rule) {
  const int frames = layout.FramesPerBlock;
  const int channels = layout.Channels;
  const int start = std::clamp(start_step_index, 0, kLastStep);
  std::vector<std::uint8_t> nibbles(static_cast<std::size_t>(frames));
  for (int c = 0; c < channels; ++c) {
    WriteHeader(layout, c, samples[c], start, block);
    PlainChannel(samples + c, channels, frames, start, rule, nibbles.data());
    PackNibbles(layout, c, nibbles.data(), block);
  }
}

}  // namespace imamgr
