// The per-sample step of the search encoder, as a template over its move kernel. Included only
// by the kernels' own source files, each built for its processor: everything here has internal
// linkage, so that no copy built for one processor serves the other.
//
// The step: a first pass finds the cheapest move, which sets the pruning bound; then every target
// step index that a move within the bound reaches, or that may need a reserve, gathers the moves
// within the bound that reach it (PullTarget) and keeps the cheapest distinct ones (Offer), or
// else, where it may, the cheapest move of all (Reserve). The kernel computes the moves, a
// source's four slots at once, and keeps a target's slots. It provides:
//   struct TSources, template <bool kDual> static void Prepare(TSources&, const TSearchStep&
//       cur, const TLiveIndices& live, std::int32_t x) and static void Bound(TSources&, TCost
//       bound): what every move from the live states of cur towards sample x starts from, once a
//     sample, and the pruning bound once it is known;
//   template <bool kDual> static void Reached(TSources&, const TLiveIndices& live, TCost bound,
//       std::uint64_t* targets): sets in targets (a bit set of two words) at least the target
//     indices of the moves within the bound (ReachedFrom below gives a superset);
//   struct TBest, static TBest BestBegin(), template <bool kDual> static void BestFrom(TBest&,
//       const TSources&, int i), static TCost BestCost(const TBest&) and static void
//       BestTake(const TBest&, TCost& cost, int& index): the cheapest of all moves from the
//     indices given, the lowest target index of equals (as TBestSink below);
//   struct TReserve, and template <bool kDual, bool kReserve> static void Low(const TSources&,
//       int i, TCost bound, TWithin& within, TReserve& cheapest):
//     the moves of magnitude 0..3 from index i (to index i - 1, clamped): the two around the
//     target for each slot, slot by slot, lower magnitude first (not asked where
//     kKeepsFromSources: only the last step index gathers there, and none of its moves is low);
//   template <bool kDual, bool kReserve> static void High(const TSources&, int i, unsigned m,
//       TCost bound, TWithin& within, TReserve& cheapest):
//     the move of magnitude m (4..7) of each slot of index i.
//   Each appends the moves that cost no more than bound to within, in that order; a dead slot's
//   moves may be counted at kDead or more, as they are never within the bound. They compute
//   exactly what LowMoves and HighMoves below do, move by move. With kReserve, they may note
//   every move in cheapest (the portable kernel does, in the same walk).
//   template <bool kDual> static bool Reserve(const TSources&, int j, const TReserve& cheapest,
//       TCost& cost, std::uint64_t& move): the cheapest of all moves to index j, the first of
//     equals in the order of ForEachSource (and within a source in the order above), from what
//     the walk noted or afresh; false if there is none.
//   static void Keep(TLikeness like, TWithin& within, TCost* cost, std::uint64_t* move): a
//     target's kSurvivors slots from its moves within the bound (at least one), as KeepAlike
//     below leaves them (where like.Near is 1, as offering them one by one to Offer does). It may
//     overwrite within, and its room past the moves. Where kKeepsFromSources it is asked only
//     for kIMALastStep, where like.Near is 1;
//   static constexpr bool kKeepsFromSources: where true, also template <bool kDual> static bool
//       KeepFromSources(const TSources&, int j, TLikeness like, TCost* cost, std::uint64_t*
//       move), for j below kIMALastStep: the slots that gathering the moves within the bound and
//     Keep would leave, straight from the sources; false where no move is within the bound.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "ima_search_state.h"

namespace imamgr::search {
namespace {

constexpr int MinIndex(int a, int b) {
  return a < b ? a : b;
}

// What one decoded sample adds to a path's cost: the weighted squared errors of both decoders.
inline TCost Error(const TWeights& w, std::int32_t x, std::int32_t reference,
                   std::int32_t multiplied) {
  const TCost a = x - reference;
  const TCost b = x - multiplied;
  return w.Reference * a * a + w.Multiplied * b * b;
}

// Moves of magnitude 0..3 from the paths at step index i: they all lead to index i - 1
// (clamped). The sign follows the target as seen from the weighted middle of the two predictors:
// the other sign is never nearer for both. Of the four magnitudes only the two around the target
// can be worth keeping: a farther one costs more now and leaves the same step index. The sink
// sees every move (target index, cost, move word); it may stop the walk over the index's slots,
// which come cheapest first. Without kDual only the reference decoder counts, and the
// multiplying predictor is not followed (it is left equal to the reference one).
template <bool kDual, class TSink>
inline void LowMoves(const TSearchStep& cur, int i, int live, std::int32_t x, TSink& sink) {
  const std::int32_t* vr = kDifferences.Reference[i];
  const std::int32_t* vm = kDifferences.Multiplied[i];
  const TWeights& w = cur.Weights;
  const int j = i > 0 ? i - 1 : 0;
  for (int k = 0; k < live; ++k) {
    const TCost base = cur.Cost[i * kSurvivors + k];
    if (sink.Stop(base)) break;  // the slots after it cost more still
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
        sink.Take(j, base + Error(w, x, r, q), PackMove(MakePair(r, q), code, origin));
      } else {
        const TCost e = x - r;
        sink.Take(j, base + e * e, PackMove(MakePair(r, r), code, origin));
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
    if (sink.Stop(base)) break;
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
      sink.Take(j, base + Error(w, x, r, q),
                PackMove(MakePair(r, q), mag | (down ? 8u : 0u), origin));
    } else {
      const bool down = x < pr;
      const std::int32_t r = ClampSample(down ? pr - vr : pr + vr);
      const TCost e = x - r;
      sink.Take(j, base + e * e, PackMove(MakePair(r, r), mag | (down ? 8u : 0u), origin));
    }
  }
}

// The first pass finds the cheapest move (the lowest index of equals): it is the next sample's
// best path, which sets the pruning bound before any move is kept.
struct TBestSink {
  TCost Cost = kDead;
  int Index = kIMAStepCount;
  bool Stop(TCost base) const { return base > Cost; }
  void Take(int j, TCost cost, std::uint64_t) {
    if (cost < Cost || (cost == Cost && j < Index)) {
      Cost = cost;
      Index = j;
    }
  }
};

// Offers one move to the slots c, o of a target index. Arrivals with equal predictor pairs (as
// far as key tells them apart) have one future, so only the cheaper stays; among equal costs the
// earlier offer stays. The slots then hold the cheapest kSurvivors distinct arrivals offered so
// far, in cost order, whatever the order of the offers that did not survive.
inline void Offer(TCost* c, std::uint64_t* o, TCost cost, std::uint64_t move, TPair key) {
  if (cost >= c[kSurvivors - 1]) return;
  const TPair pair = MovePair(move);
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
  o[k] = move;
}

// Pruning, for speed. The extra paths of every index, and every path below the best one's
// index, are dropped once they cost more than the best by kPruneSteps squared quarter-steps of
// the best one's quantiser: such paths do not catch up. The cheapest path of every index above
// the best stays whatever it costs: it is what a sudden loud edge (a square wave, a click) needs
// a few samples later, and pruning it costs up to 10 dB on such signals. The moves within the
// bound are kept; every index from the best one's up to the reserve top that none of them
// reached keeps its cheapest move beyond the bound, a reserve. The bound is kPruneSteps squared
// quarter-steps plus kPruneFloor: 7 keeps the quality of a wider bound for less work; 6 or fewer
// lose a path that a lone click needs.
constexpr TCost kPruneSteps = 7;
constexpr TCost kPruneFloor = 16;

// The moves to one target index that are within the bound, in the order they are offered: at
// most 4 from each of the 24 sources of index 88, and room for a kernel's whole-vector stores
// and reads. The target's slots are kept from them once all are known (offered as they come,
// between the moves' sums, they ran slower).
struct TWithin {
  static constexpr int kCapacity = 24 * kSurvivors + 8;
  alignas(32) TCost Cost[kCapacity];
  alignas(32) std::uint64_t Move[kCapacity];
  int Size = 0;
};

// Which arrivals at a target count as one: those whose predictor pairs are equal as far as Key
// tells them apart, or, where Near is above 1 (the search that follows the reference decoder
// alone, at steps up to kNearTopStep), whose reference predictors are less than Near apart, a
// 64th of the target's step. Paths that close have nearly one future, so the slot goes to one
// that differs instead. Below a step of 64 only equal predictors count as one.
struct TLikeness {
  TPair Key;
  std::int32_t Near;
};
constexpr int kNearShift = 6;
// Read once a target: a table made while compiling.
struct TNearTable {
  std::int32_t Near[kIMAStepCount];
};
consteval TNearTable MakeNearTable() {
  TNearTable t{};
  for (int j = 0; j < kIMAStepCount; ++j) {
    const std::int32_t step = kIMAStepTable[static_cast<std::size_t>(j)];
    t.Near[j] =
        step > kNearTopStep ? 1 : ((step - 1) >> kNearShift) + 1;  // |d| < near: d * 64 < step
  }
  return t;
}
constexpr TNearTable kNear = MakeNearTable();
inline std::int32_t NearOf(int j) {
  return kNear.Near[j];
}
static_assert(kIMAStepTable[kIMALastStep] > kNearTopStep,
              "the last step index counts only equal predictors as one");
inline bool Alike(TLikeness like, TPair a, TPair b) {
  if (like.Near <= 1) return ((a ^ b) & like.Key) == 0;
  const std::int32_t d = PairReference(a) - PairReference(b);
  return d < like.Near && d > -like.Near;
}

// The slots from a target's moves within the bound: the moves in cost order (the first of
// equals), each that is alike none taken before it, up to kSurvivors. With like.Near 1 this is
// what Offer leaves.
inline void KeepAlike(TLikeness like, const TWithin& within, TCost* cost, std::uint64_t* move) {
  std::uint64_t taken[(TWithin::kCapacity + 63) / 64] = {};
  int kept = 0;
  while (kept < kSurvivors) {
    int next = -1;
    for (int k = 0; k < within.Size; ++k) {
      if ((taken[k >> 6] >> (k & 63)) & 1u) continue;
      if (next < 0 || within.Cost[k] < within.Cost[next]) next = k;
    }
    if (next < 0) break;
    taken[next >> 6] |= std::uint64_t{1} << (next & 63);
    bool alike = false;
    for (int q = 0; q < kept; ++q)
      alike = alike || Alike(like, MovePair(move[q]), MovePair(within.Move[next]));
    if (alike) continue;
    cost[kept] = within.Cost[next];
    move[kept] = within.Move[next];
    ++kept;
  }
  for (; kept < kSurvivors; ++kept) {
    cost[kept] = kDead;
    move[kept] = 0;
  }
}

// The sources of the moves that reach target index j, in a fixed order: the low moves (m = 0)
// from above (index 0 hears from index 1 before itself), then the rises of magnitude m = 4 to 7,
// each from below (rises beyond the last step fold onto it, in ascending order of source).
template <class TFunction>
inline void ForEachSource(int j, TFunction&& source) {
  if (j == 0) {
    source(1, 0u);
    source(0, 0u);
  } else if (j < kIMALastStep) {
    source(j + 1, 0u);
    if (j >= 2) source(j - 2, 4u);
    if (j >= 4) source(j - 4, 5u);
    if (j >= 6) source(j - 6, 6u);
    if (j >= 8) source(j - 8, 7u);
  } else {
    for (unsigned m = 4; m < 8; ++m) {
      for (int i = kIMALastStep - kIMAIndexAdjust[m]; i < kIMAStepCount; ++i) source(i, m);
    }
  }
}

// The moves within the bound that reach target index j, in that order; on an index that may need
// a reserve (kReserve), a kernel may note the cheapest of all in passing.
template <bool kDual, bool kReserve, class TKernel>
void PullTarget(const typename TKernel::TSources& sources, int j, TCost bound, TWithin& within,
                typename TKernel::TReserve& cheapest) {
  ForEachSource(j, [&](int i, unsigned m) {
    if constexpr (TKernel::kKeepsFromSources) {
      // only the last step index gathers: its moves all rise
      TKernel::template High<kDual, kReserve>(sources, i, m, bound, within, cheapest);
    } else if (m == 0) {
      TKernel::template Low<kDual, kReserve>(sources, i, bound, within, cheapest);
    } else {
      TKernel::template High<kDual, kReserve>(sources, i, m, bound, within, cheapest);
    }
  });
}

// The indices that the moves from each step index reach, as a bit set.
struct TReachTable {
  std::uint64_t Word[kIMAStepCount][2];
};
constexpr TReachTable MakeReachTable() {
  TReachTable t{};
  for (int i = 0; i < kIMAStepCount; ++i) {
    const auto mark = [&](int j) { t.Word[i][j >> 6] |= std::uint64_t{1} << (j & 63); };
    mark(i > 0 ? i - 1 : 0);
    for (int m = 4; m < 8; ++m) mark(MinIndex(i + kIMAIndexAdjust[m], kIMALastStep));
  }
  return t;
}
constexpr TReachTable kReached = MakeReachTable();

// The target indices of every source index whose cheapest path is within the bound: a superset
// of those its moves within the bound reach.
inline void ReachedFrom(const TLiveIndices& live, const TCost* cost, TCost bound,
                        std::uint64_t* targets) {
  for (int n = 0; n < live.Size; ++n) {
    const int i = live.List[n];
    const std::uint64_t within = 0 - static_cast<std::uint64_t>(cost[i * kSurvivors] <= bound);
    targets[0] |= kReached.Word[i][0] & within;
    targets[1] |= kReached.Word[i][1] & within;
  }
}

// Notes that target j has paths (their moves o) in the sample's row and among the arrivals.
inline void RecordArrival(int j, const std::uint64_t* o, std::uint8_t* row, TLiveIndices& arrived) {
  // Recorded without branches: nothing reads a dead state's row entry. The codes go as one
  // word, in the row's byte order: byte by byte, each store through the row's bytes (which may
  // alias anything) makes the compiler read the step's values from memory again.
  static_assert(kSurvivors == 4);
  std::uint32_t codes = 0;
  for (int k = 0; k < kSurvivors; ++k) {
    const int shift = std::endian::native == std::endian::little ? 8 * k : 8 * (kSurvivors - 1 - k);
    codes |= std::uint32_t{MoveCode(o[k])} << shift;
  }
  std::memcpy(row + j * kSurvivors, &codes, sizeof codes);
  arrived.List[arrived.Size++] = static_cast<std::uint8_t>(j);
  if (j == 0) {
    for (int k = 0; k < kSurvivors; ++k) row[kStates + k] = MoveSource(o[k]);
  } else if (j == kIMALastStep) {
    for (int k = 0; k < kSurvivors; ++k) row[kStates + kSurvivors + k] = MoveSource(o[k]);
  }
}

template <bool kDual, class TKernel>
void SearchStep(const TSearchStep& cur, TLiveIndices& live, const TSearchStep& next,
                TLiveIndices& stale, std::int32_t x, int reserve_top, std::uint8_t* row) {
  // The cheapest move does not depend on the order the moves come in, so the moves of the
  // cheapest path go first: the bound they set lets the walk skip most paths.
  typename TKernel::TSources sources;
  TKernel::template Prepare<kDual>(sources, cur, live, x);
  TCost best_cost;
  int best_index;
  {
    int cheapest = live.List[0];
    for (int n = 1; n < live.Size; ++n) {
      const int i = live.List[n];
      if (cur.Cost[i * kSurvivors] < cur.Cost[cheapest * kSurvivors]) cheapest = i;
    }
    typename TKernel::TBest best = TKernel::BestBegin();
    TKernel::template BestFrom<kDual>(best, sources, cheapest);
    // The paths that cost more than that already have no cheaper move.
    TCost so_far = TKernel::BestCost(best);
    for (int n = 0; n < live.Size; ++n) {
      const int i = live.List[n];
      if (i == cheapest || cur.Cost[i * kSurvivors] > so_far) continue;
      TKernel::template BestFrom<kDual>(best, sources, i);
      so_far = TKernel::BestCost(best);
    }
    TKernel::BestTake(best, best_cost, best_index);
  }
  const TCost step = kIMAStepTable[static_cast<std::size_t>(best_index)];
  const TWeights& w = cur.Weights;
  // With both decoders' errors counted, a third of the weights' sum (rounded up): the two
  // predictors stay close, so a path's cost is about that sum times one error; a third prunes
  // harder than half would, for less work at a trace of quality on quiet material (the
  // reference-only search keeps 1).
  const TCost scale = (w.Reference + w.Multiplied + 2) / 3;
  const TCost bound = best_cost + scale * (kPruneSteps * step * step / 16 + kPruneFloor);
  TKernel::Bound(sources, bound);
  // A predictor whose error does not count tells paths apart no more.
  TLikeness like{(w.Reference != 0 ? 0xffffu : 0u) | (w.Multiplied != 0 ? 0xffff0000u : 0u), 1};

  // The indices that the moves within the bound reach, and those that may need a reserve.
  std::uint64_t targets[2] = {0, 0};
  TKernel::template Reached<kDual>(sources, live, bound, targets);
  // and the indices best_index .. reserve_top
  for (int word = 0; word < 2; ++word) {
    const int low = best_index - 64 * word;
    const int high = reserve_top - 64 * word;  // both may be outside 0..63
    if (high < 0 || low > 63) continue;
    const std::uint64_t from = low <= 0 ? ~std::uint64_t{0} : ~std::uint64_t{0} << low;
    const std::uint64_t to = high >= 63 ? ~std::uint64_t{0} : (std::uint64_t{2} << high) - 1;
    targets[word] |= from & to;
  }

  // The states start dead: only those of the indices stale lists may not be.
  for (int n = 0; n < stale.Size; ++n) {
    std::memset(next.Cost + stale.List[n] * kSurvivors, kDeadByte, kSurvivors * sizeof(TCost));
  }
  TLiveIndices arrived;
  arrived.Size = 0;
  for (int word = 0; word < 128 / kScanBits; ++word) {
    for (auto bits =
             static_cast<TScanWord>(targets[word * kScanBits / 64] >> (word * kScanBits % 64));
         bits != 0; bits &= bits - 1) {
      const int j = word * kScanBits + LowestBit(bits);
      const bool reserve = j >= best_index && j <= reserve_top;
      TCost* const c = next.Cost + j * kSurvivors;
      std::uint64_t* const o = next.Move + j * kSurvivors;
      if constexpr (!kDual) like.Near = NearOf(j);
      if constexpr (TKernel::kKeepsFromSources) {
        if (j < kIMALastStep) {
          if (!TKernel::template KeepFromSources<kDual>(sources, j, like, c, o)) {
            typename TKernel::TReserve none{};
            if (!reserve || !TKernel::template Reserve<kDual>(sources, j, none, c[0], o[0])) {
              continue;
            }
          }
          RecordArrival(j, o, row, arrived);
          continue;
        }
      }
      TWithin within;
      typename TKernel::TReserve cheapest{};
      if (reserve) {
        PullTarget<kDual, true, TKernel>(sources, j, bound, within, cheapest);
      } else {
        PullTarget<kDual, false, TKernel>(sources, j, bound, within, cheapest);
      }
      if (within.Size != 0) {
        TKernel::Keep(like, within, c, o);
      } else if (!reserve || !TKernel::template Reserve<kDual>(sources, j, cheapest, c[0], o[0])) {
        continue;
      }
      RecordArrival(j, o, row, arrived);
    }
  }
  stale = live;
  live = arrived;
}

}  // namespace
}  // namespace imamgr::search
