// The portable move kernel: the moves of one source's slots one at a time, as LowMoves and
// HighMoves compute them. Every build has it; processors without AVX2, and other processor
// families, run it.
#include "ima_search_step.h"
#include "ima_search_step_impl.h"

namespace imamgr::search {
namespace {

struct TPortableKernel {
  static constexpr bool kKeepsFromSources = false;
  struct TSlots {
    TCost Cost[kSurvivors];
    std::uint64_t Move[kSurvivors];
    TPair Key;
  };
  static TSlots Begin(TPair key, TCost cost, std::uint64_t move) {
    TSlots s;
    for (int k = 0; k < kSurvivors; ++k) {
      s.Cost[k] = kDead;
      s.Move[k] = 0;
    }
    s.Cost[0] = cost;
    s.Move[0] = move;
    s.Key = key;
    return s;
  }
  static void Offer(TSlots& s, TCost cost, std::uint64_t move) {
    search::Offer(s.Cost, s.Move, cost, move, s.Key);
  }
  static void Keep(TLikeness like, TWithin& within, TCost* cost, std::uint64_t* move) {
    if (like.Near > 1) {
      KeepAlike(like, within, cost, move);
      return;
    }
    TSlots slots = Begin(like.Key, within.Cost[0], within.Move[0]);
    for (int k = 1; k < within.Size; ++k) Offer(slots, within.Cost[k], within.Move[k]);
    for (int k = 0; k < kSurvivors; ++k) {
      cost[k] = slots.Cost[k];
      move[k] = slots.Move[k];
    }
  }

  // The cheapest of all moves to a target, the first of equals, noted in the walk that gathers
  // its moves within the bound.
  struct TReserve {
    TCost Cost = kDead;
    std::uint64_t Move = 0;
  };

  // Gathers one source's moves within the bound; without a reserve to note, the walk over its
  // slots (cheapest first) stops at the first beyond it.
  template <bool kReserve>
  struct TSink {
    TCost Bound;
    TWithin& Within;
    TReserve& Cheapest;
    bool Stop(TCost base) const { return !kReserve && base > Bound; }
    void Take(int, TCost cost, std::uint64_t move) {
      if (cost <= Bound) {
        Within.Cost[Within.Size] = cost;
        Within.Move[Within.Size] = move;
        ++Within.Size;
      }
      if constexpr (kReserve) {
        // with masks rather than a condition: the costs there do not predict branches
        const std::uint64_t mask = 0 - static_cast<std::uint64_t>(cost < Cheapest.Cost);
        Cheapest.Cost = static_cast<TCost>((static_cast<std::uint64_t>(cost) & mask) |
                                           (static_cast<std::uint64_t>(Cheapest.Cost) & ~mask));
        Cheapest.Move = (move & mask) | (Cheapest.Move & ~mask);
      }
    }
  };

  static int LiveSlots(const TSearchStep& cur, int i) {
    int n = 0;
    while (n < kSurvivors && cur.Cost[i * kSurvivors + n] != kDead) ++n;
    return n;
  }

  struct TSources {
    const TSearchStep* Cur;
    std::int32_t X;
  };
  template <bool kDual>
  static void Prepare(TSources& sources, const TSearchStep& cur, const TLiveIndices&,
                      std::int32_t x) {
    sources = TSources{&cur, x};
  }
  static void Bound(TSources&, TCost) {}
  template <bool kDual>
  static void Reached(TSources& sources, const TLiveIndices& live, TCost bound,
                      std::uint64_t* targets) {
    ReachedFrom(live, sources.Cur->Cost, bound, targets);
  }

  using TBest = TBestSink;
  static TBest BestBegin() { return TBestSink{}; }
  template <bool kDual>
  static void BestFrom(TBest& best, const TSources& sources, int i) {
    const TSearchStep& cur = *sources.Cur;
    const int live = LiveSlots(cur, i);
    LowMoves<kDual>(cur, i, live, sources.X, best);
    for (unsigned m = 4; m < 8; ++m) {
      HighMoves<kDual>(cur, i, live, m, MinIndex(i + kIMAIndexAdjust[m], kIMALastStep), sources.X,
                       best);
    }
  }
  static TCost BestCost(const TBest& best) { return best.Cost; }
  static void BestTake(const TBest& best, TCost& cost, int& index) {
    cost = best.Cost;
    index = best.Index;
  }

  template <bool kDual, bool kReserve>
  static void Low(const TSources& sources, int i, TCost bound, TWithin& within,
                  TReserve& cheapest) {
    const TSearchStep& cur = *sources.Cur;
    if (!kReserve && cur.Cost[i * kSurvivors] > bound) return;
    TSink<kReserve> sink{bound, within, cheapest};
    LowMoves<kDual>(cur, i, LiveSlots(cur, i), sources.X, sink);
  }
  template <bool kDual, bool kReserve>
  static void High(const TSources& sources, int i, unsigned m, TCost bound, TWithin& within,
                   TReserve& cheapest) {
    const TSearchStep& cur = *sources.Cur;
    if (!kReserve && cur.Cost[i * kSurvivors] > bound) return;
    TSink<kReserve> sink{bound, within, cheapest};
    HighMoves<kDual>(cur, i, LiveSlots(cur, i), m, 0, sources.X, sink);
  }

  template <bool kDual>
  static bool Reserve(const TSources&, int, const TReserve& cheapest, TCost& cost,
                      std::uint64_t& move) {
    if (cheapest.Cost == kDead) return false;
    cost = cheapest.Cost;
    move = cheapest.Move;
    return true;
  }
};

}  // namespace

TSearchStepFunction PortableSearchStep(bool dual) {
  return dual ? &SearchStep<true, TPortableKernel> : &SearchStep<false, TPortableKernel>;
}

}  // namespace imamgr::search
