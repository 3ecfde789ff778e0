// The x86 move kernel: the moves of one source's four slots at once, one 64-bit lane a slot. It
// computes what the portable kernel does, bit for bit: the predictors and differences fit 32 bits,
// the squared errors are exact 64-bit products, and the costs exact 64-bit sums. Included by two
// files, each built for its processors on x86 only (64- and 32-bit) and run only where the
// processor has them: ima_search_kernel_avx2.cpp (AVX2) and ima_search_kernel_avx512.cpp
// (AVX-512 F and VL on the same 256-bit vectors: mask registers for the lanes' tests, 64-bit
// minima for the sorting network, a compress for packing the moves within the bound, and a
// permute across two or three vectors for reading the four first moves). Both keep the slots of
// every target below the last step index from the sources' vectors, with no moves packed to
// memory and read back.
#pragma once

#include <immintrin.h>

#include "ima_search_step.h"
#include "ima_search_step_impl.h"

#if defined(__AVX512F__) && defined(__AVX512VL__)
#define IMAMGR_X86_AVX512 1
#else
#define IMAMGR_X86_AVX512 0
#endif

namespace imamgr::search {
namespace {

// Every helper is inlined into the step, so that the vectors stay in registers.
#define IMAMGR_INLINE inline __attribute__((always_inline))
// But for a target's keeping in the 32-bit AVX-512 build: with 8 vector registers its vectors
// live in memory either way, and the step's own values then stay in registers (0.94 to 0.98 of
// the time there). Inlined, the 64-bit builds and the 32-bit AVX2 one are faster (the latter
// 0.87 to 0.89 of the time out of line).
#if defined(__x86_64__) || !IMAMGR_X86_AVX512
#define IMAMGR_KEEP_FROM_SOURCES IMAMGR_INLINE
#else
#define IMAMGR_KEEP_FROM_SOURCES __attribute__((noinline))
#endif

// What a move offered to a target's slots does, for every mask of the slots that cost more than
// it and of those with its predictor pair: it is refused where a slot with its pair costs no more,
// or where the last slot costs no more; else it takes the place of the first slot that costs more,
// and the slots from there up to the one it frees (the costlier one with its pair, else the last)
// move up by one. One cache line an entry; the entry is picked by the masks alone, without a
// branch.
struct TOfferEntry {
  alignas(64) std::int64_t Put[4];  // the move's lane
  std::int64_t Shift[4];            // the lanes that take their lower neighbour's slot
};
struct TOfferTable {
  TOfferEntry Entry[256];  // [more | same << 4]
};
consteval TOfferTable MakeOfferTable() {
  TOfferTable t{};
  for (unsigned more = 0; more < 16; ++more) {
    for (unsigned same = 0; same < 16; ++same) {
      TOfferEntry& e = t.Entry[more | same << 4];
      const unsigned no_more = ~more & 15u;
      if ((same & no_more) != 0 || (no_more & 8u) != 0) continue;
      int place = 0;
      while (!((more >> place) & 1u)) ++place;
      int freed = 3;
      for (int n = 3; n >= 0; --n) {
        if (((same & more) >> n) & 1u) freed = n;
      }
      for (int n = 0; n < 4; ++n) {
        e.Put[n] = n == place ? -1 : 0;
        e.Shift[n] = n > place && n <= freed ? -1 : 0;
      }
    }
  }
  return t;
}
constexpr TOfferTable kOffer = MakeOfferTable();

// For a mask of lanes, the 32-bit lane indices that pack those 64-bit lanes to the front, in
// order, and how many there are.
struct TPackTable {
  alignas(32) std::int32_t Index[16][8];
  int Count[16];
};
consteval TPackTable MakePackTable() {
  TPackTable t{};
  for (int mask = 0; mask < 16; ++mask) {
    int n = 0;
    for (int lane = 0; lane < 4; ++lane) {
      if ((mask >> lane) & 1) {
        t.Index[mask][2 * n] = 2 * lane;
        t.Index[mask][2 * n + 1] = 2 * lane + 1;
        ++n;
      }
    }
    for (int rest = n; rest < 4; ++rest) {
      t.Index[mask][2 * rest] = 0;
      t.Index[mask][2 * rest + 1] = 1;
    }
    t.Count[mask] = n;
  }
  return t;
}
constexpr TPackTable kPack = MakePackTable();

// A 64-bit value in every lane. A 32-bit build holds it in two registers, and the compiler's
// broadcast stores the halves and loads them as one: a load that waits until both stores reach
// the cache, as a load is forwarded from one store only. There the halves are put together in a
// vector register instead. Constants are left to the compiler.
IMAMGR_INLINE __m256i Broadcast64(std::int64_t v) {
#if defined(__x86_64__)
  return _mm256_set1_epi64x(v);
#else
  if (__builtin_constant_p(v)) return _mm256_set1_epi64x(v);
  return _mm256_broadcastq_epi64(_mm_insert_epi32(_mm_cvtsi32_si128(static_cast<std::int32_t>(v)),
                                                  static_cast<std::int32_t>(v >> 32), 1));
#endif
}
// Four 64-bit words from memory, in lanes 0 to 3, where the 32-bit build's compiler would store
// each word's halves and load them as one too (see above): each goes into a vector register
// straight from memory. The 64-bit build uses _mm256_set_epi64x.
#if !defined(__x86_64__)
IMAMGR_INLINE __m256i Gather64(const std::uint64_t* base, std::int32_t i0, std::int32_t i1,
                               std::int32_t i2, std::int32_t i3) {
  const auto word = [&](std::int32_t i) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(base + i));
  };
  return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_unpacklo_epi64(word(i0), word(i1))),
                                 _mm_unpacklo_epi64(word(i2), word(i3)), 1);
}
#endif
// The same for a value of 32 bits, zero-extended (one register in either build).
IMAMGR_INLINE __m256i BroadcastLow(std::uint32_t v) {
#if defined(__x86_64__)
  return _mm256_set1_epi64x(v);
#else
  if (__builtin_constant_p(v)) return _mm256_set1_epi64x(v);
  return _mm256_broadcastq_epi64(_mm_cvtsi32_si128(static_cast<std::int32_t>(v)));
#endif
}

// The lanes hold one slot each: cost and move word in 64 bits. The 32-bit arithmetic works on the
// low half of each lane, where the move word's predictor pair is; the high halves are don't-care
// until the move word is put together.
struct TX86Kernel {
  struct TSlots {
    __m256i Cost;
    __m256i Move;
    __m256i Key;
  };
  static IMAMGR_INLINE TSlots Begin(TPair key, TCost cost, std::uint64_t move) {
    return TSlots{_mm256_blend_epi32(_mm256_set1_epi64x(kDead), Broadcast64(cost), 0x03),
                  _mm256_blend_epi32(_mm256_setzero_si256(),
                                     Broadcast64(static_cast<std::int64_t>(move)), 0x03),
                  BroadcastLow(key)};
  }
  // Offer of the portable kernel without a branch: the same slots after every move.
  static IMAMGR_INLINE void Offer(TSlots& s, TCost cost, std::uint64_t move) {
    const __m256i c = Broadcast64(cost);
    const __m256i m = Broadcast64(static_cast<std::int64_t>(move));
    // the slots are sorted, so those that cost more than the move come last
    // A dead slot may match too: it costs more than any move, so it is never a reason to refuse,
    // and freeing it (rather than the last slot) leaves the same live slots.
#if IMAMGR_X86_AVX512
    const unsigned more = _mm256_cmpgt_epi64_mask(s.Cost, c);
    const unsigned same = _mm256_testn_epi64_mask(_mm256_xor_si256(s.Move, m), s.Key);
#else
    const unsigned more = static_cast<unsigned>(
        _mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpgt_epi64(s.Cost, c))));
    const __m256i same_pair = _mm256_cmpeq_epi64(
        _mm256_and_si256(_mm256_xor_si256(s.Move, m), s.Key), _mm256_setzero_si256());
    const unsigned same = static_cast<unsigned>(_mm256_movemask_pd(_mm256_castsi256_pd(same_pair)));
#endif
    const TOfferEntry& e = kOffer.Entry[more | same << 4];
    const __m256i put = _mm256_load_si256(reinterpret_cast<const __m256i*>(e.Put));
    const __m256i shift = _mm256_load_si256(reinterpret_cast<const __m256i*>(e.Shift));
    // slot n - 1 into slot n
    const __m256i up_cost = _mm256_permute4x64_epi64(s.Cost, 0x90);
    const __m256i up_move = _mm256_permute4x64_epi64(s.Move, 0x90);
    s.Cost = _mm256_blendv_epi8(_mm256_blendv_epi8(s.Cost, up_cost, shift), c, put);
    s.Move = _mm256_blendv_epi8(_mm256_blendv_epi8(s.Move, up_move, shift), m, put);
  }
  static IMAMGR_INLINE void Store(const TSlots& s, TCost* cost, std::uint64_t* move) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(cost), s.Cost);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(move), s.Move);
  }

  // A target's slots from its moves within the bound. Of each predictor pair the slots keep the
  // cheapest move (the first of equals), and of those the four cheapest (the first of equals):
  // where the four first of all moves in that order have distinct pairs, they are the slots (a
  // move that another with its pair comes before comes after that one, so it is not among them).
  // Each move's place in the order is its cost above its place in the list; the four first are
  // found by sorting each four moves and merging, without a chain from one move to the next.
  // Where two of them share a pair, and past 24 moves, the moves are offered one by one. Only
  // the last step index keeps its slots so (the others keep them from the sources' vectors,
  // below), and there near paths never count as one: like.Near is 1.
  static constexpr int kPlaceBits = 5;
  static constexpr int kSortedMoves = 24;
  static constexpr std::int64_t kAfterAll = 0x7fffffffffffffe0ll;
#if IMAMGR_X86_AVX512
  // The lanes of upper take the greater of each pair, the others the lesser.
  static IMAMGR_INLINE __m256i Exchange(__m256i order, __m256i other, __mmask8 upper) {
    return _mm256_mask_max_epi64(_mm256_min_epi64(order, other), upper, order, other);
  }
  static IMAMGR_INLINE __m256i ExchangeNeighbours(__m256i order) {
    return Exchange(order, _mm256_shuffle_epi32(order, 0x4e), 0xa);
  }
  static IMAMGR_INLINE __m256i ExchangeHalves(__m256i order) {
    return Exchange(order, _mm256_permute4x64_epi64(order, 0x4e), 0xc);
  }
  static IMAMGR_INLINE __m256i Sort(__m256i order) {
    order = ExchangeHalves(ExchangeNeighbours(order));
    return Exchange(order, _mm256_permute4x64_epi64(order, 0xd8), 0x4);
  }
  static IMAMGR_INLINE __m256i Merge(__m256i order, __m256i other) {
    order = _mm256_min_epi64(order, _mm256_permute4x64_epi64(other, 0x1b));
    return ExchangeNeighbours(ExchangeHalves(order));
  }
#else
  static IMAMGR_INLINE __m256i Exchange(__m256i order, __m256i other, __m256i upper) {
    // a lane takes its partner's order where it holds the greater but should hold the lesser of
    // the two, or the other way round (equal orders are the same either way)
    return _mm256_blendv_epi8(order, other,
                              _mm256_xor_si256(_mm256_cmpgt_epi64(order, other), upper));
  }
  // lanes 0 with 1 and 2 with 3
  static IMAMGR_INLINE __m256i ExchangeNeighbours(__m256i order) {
    return Exchange(order, _mm256_shuffle_epi32(order, 0x4e), _mm256_set_epi64x(-1, 0, -1, 0));
  }
  // lanes 0 with 2 and 1 with 3
  static IMAMGR_INLINE __m256i ExchangeHalves(__m256i order) {
    return Exchange(order, _mm256_permute4x64_epi64(order, 0x4e), _mm256_set_epi64x(-1, -1, 0, 0));
  }
  static IMAMGR_INLINE __m256i Sort(__m256i order) {
    order = ExchangeHalves(ExchangeNeighbours(order));
    // lanes 1 with 2
    return Exchange(order, _mm256_permute4x64_epi64(order, 0xd8), _mm256_set_epi64x(0, -1, 0, 0));
  }
  // The four first of two sorted fours, sorted.
  static IMAMGR_INLINE __m256i Merge(__m256i order, __m256i other) {
    const __m256i reversed = _mm256_permute4x64_epi64(other, 0x1b);
    order = _mm256_blendv_epi8(order, reversed, _mm256_cmpgt_epi64(order, reversed));
    return ExchangeNeighbours(ExchangeHalves(order));
  }
#endif
  // Whether two of the four first moves are alike (past marks the lanes past the moves, which
  // are alike none).
  static IMAMGR_INLINE __m256i NearPast(__m256i moves, __m256i past_lanes) {
    // the reference predictors (low halves), those past the moves far from any
    const __m256i r = _mm256_srai_epi32(_mm256_slli_epi32(moves, 16), 16);
    return _mm256_blendv_epi8(r, _mm256_set_epi64x(4 << 20, 3 << 20, 2 << 20, 1 << 20), past_lanes);
  }
  static IMAMGR_INLINE bool NearAmongFour(__m256i r, std::int32_t near) {
    // only the low halves are compared
    const __m256i limit = _mm256_set1_epi32(near);
    const __m256i low = _mm256_set1_epi64x(0xffffffffll);
    const __m256i d1 = _mm256_abs_epi32(_mm256_sub_epi32(r, _mm256_permute4x64_epi64(r, 0x39)));
    const __m256i d2 = _mm256_abs_epi32(_mm256_sub_epi32(r, _mm256_permute4x64_epi64(r, 0x4e)));
    const __m256i alike = _mm256_and_si256(
        _mm256_or_si256(_mm256_cmpgt_epi32(limit, d1), _mm256_cmpgt_epi32(limit, d2)), low);
    return !_mm256_testz_si256(alike, alike);
  }
  // The orders of the four first moves, sorted: each four moves' sorted, then merged.
  static IMAMGR_INLINE __m256i FirstOrders(const TWithin& within) {
    const auto four = [&](int k) {
      const __m256i place = _mm256_add_epi64(_mm256_set_epi64x(3, 2, 1, 0), BroadcastLow(k));
      const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(within.Cost + k));
      return Sort(_mm256_or_si256(_mm256_slli_epi64(c, kPlaceBits), place));
    };
    __m256i order = four(0);
    for (int k = 4; k < within.Size; k += 4) order = Merge(order, four(k));
    return order;
  }
#if IMAMGR_X86_AVX512
  // The four first moves are the slots where no two of them are alike: then they are kept
  // (orders and move words, sorted; those past the moves dead), and the answer is true.
  static IMAMGR_INLINE bool KeepFour(TLikeness like, __m256i order, __m256i moves, TCost* cost,
                                     std::uint64_t* move) {
    const __mmask8 past = _mm256_cmpgt_epi64_mask(order, _mm256_set1_epi64x(kAfterAll - 1));
    const __m256i pairs = _mm256_mask_blend_epi64(
        past, _mm256_and_si256(moves, BroadcastLow(like.Key)),
        _mm256_set_epi64x(0x300000000ll, 0x200000000ll, 0x100000000ll, 0x400000000ll));
    const bool same =
        like.Near > 1
            ? NearAmongFour(NearPast(moves, _mm256_maskz_mov_epi64(past, _mm256_set1_epi64x(-1))),
                            like.Near)
            : (_mm256_cmpeq_epi64_mask(pairs, _mm256_permute4x64_epi64(pairs, 0x39)) |
               _mm256_cmpeq_epi64_mask(pairs, _mm256_permute4x64_epi64(pairs, 0x4e))) != 0;
    if (same) return false;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(cost),
                        _mm256_mask_blend_epi64(past, _mm256_srli_epi64(order, kPlaceBits),
                                                _mm256_set1_epi64x(kDead)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(move), _mm256_maskz_mov_epi64(~past, moves));
    return true;
  }
#else
  static IMAMGR_INLINE bool KeepFour(TLikeness like, __m256i order, __m256i moves, TCost* cost,
                                     std::uint64_t* move) {
    const __m256i past = _mm256_cmpgt_epi64(order, _mm256_set1_epi64x(kAfterAll - 1));
    moves = _mm256_andnot_si256(past, moves);
    // the pairs, those of lanes past the moves made unlike any
    const __m256i pairs = _mm256_blendv_epi8(
        _mm256_and_si256(moves, BroadcastLow(like.Key)),
        _mm256_set_epi64x(0x300000000ll, 0x200000000ll, 0x100000000ll, 0x400000000ll), past);
    const __m256i same =
        _mm256_or_si256(_mm256_cmpeq_epi64(pairs, _mm256_permute4x64_epi64(pairs, 0x39)),
                        _mm256_cmpeq_epi64(pairs, _mm256_permute4x64_epi64(pairs, 0x4e)));
    if (like.Near > 1 ? NearAmongFour(NearPast(moves, past), like.Near)
                      : _mm256_testz_si256(same, same) == 0) {
      return false;
    }
    _mm256_storeu_si256(
        reinterpret_cast<__m256i*>(cost),
        _mm256_blendv_epi8(_mm256_srli_epi64(order, kPlaceBits), _mm256_set1_epi64x(kDead), past));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(move), moves);
    return true;
  }
#endif

  static IMAMGR_INLINE void Keep(TLikeness like, TWithin& within, TCost* cost,
                                 std::uint64_t* move) {
    const TPair key = like.Key;
    const int size = within.Size;
    if (size <= kSortedMoves) {
      // The lanes read past the moves cost more than any move (their orders come after all
      // moves' and below 2^63), and their move words are 0.
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(within.Cost + size),
                          _mm256_set1_epi64x(kAfterAll >> kPlaceBits));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(within.Move + size), _mm256_setzero_si256());
      const __m256i order = FirstOrders(within);
#if IMAMGR_X86_AVX512
      // The four first moves' words, by their places, from the (up to 24) moves in three
      // vectors: no round trip through memory. The places are below the moves' count rounded up
      // to four (the lanes read past the moves are among them).
      const __m512i places = _mm512_zextsi256_si512(order);
      // Each vector's lanes up to the moves' count rounded up to four, the rest zero.
      const int rounded = (size + 3) & ~3;
      const auto words = [&](int v) {
        const int lanes = rounded - 8 * v;
        return _mm512_maskz_loadu_epi64(
            static_cast<__mmask8>(lanes >= 8 ? 0xff : (1u << lanes) - 1), within.Move + 8 * v);
      };
      __m512i picked;
      if (size <= 8) {
        picked = _mm512_permutexvar_epi64(places, words(0));
      } else {
        picked = _mm512_permutex2var_epi64(words(0), places, words(1));
        if (size > 16) {
          picked = _mm512_mask_permutexvar_epi64(
              picked, _mm512_test_epi64_mask(places, _mm512_set1_epi64(16)), places, words(2));
        }
      }
      if (KeepFour(TLikeness{key, 1}, order, _mm512_castsi512_si256(picked), cost, move)) return;
#else
      alignas(32) std::int64_t first[4];
      _mm256_store_si256(reinterpret_cast<__m256i*>(first), order);
      constexpr std::int64_t kPlace = (1 << kPlaceBits) - 1;
#if defined(__x86_64__)
      const __m256i moves =
          _mm256_set_epi64x(static_cast<long long>(within.Move[first[3] & kPlace]),
                            static_cast<long long>(within.Move[first[2] & kPlace]),
                            static_cast<long long>(within.Move[first[1] & kPlace]),
                            static_cast<long long>(within.Move[first[0] & kPlace]));
#else
      const __m256i moves = Gather64(within.Move, static_cast<std::int32_t>(first[0] & kPlace),
                                     static_cast<std::int32_t>(first[1] & kPlace),
                                     static_cast<std::int32_t>(first[2] & kPlace),
                                     static_cast<std::int32_t>(first[3] & kPlace));
#endif
      const __m256i past = _mm256_cmpgt_epi64(order, _mm256_set1_epi64x(kAfterAll - 1));
      // the pairs, those of lanes past the moves made unlike any
      const __m256i pairs = _mm256_blendv_epi8(
          _mm256_and_si256(moves, BroadcastLow(key)),
          _mm256_set_epi64x(0x300000000ll, 0x200000000ll, 0x100000000ll, 0x400000000ll), past);
      const __m256i same =
          _mm256_or_si256(_mm256_cmpeq_epi64(pairs, _mm256_permute4x64_epi64(pairs, 0x39)),
                          _mm256_cmpeq_epi64(pairs, _mm256_permute4x64_epi64(pairs, 0x4e)));
      if (_mm256_testz_si256(same, same) != 0) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(cost),
                            _mm256_blendv_epi8(_mm256_srli_epi64(order, kPlaceBits),
                                               _mm256_set1_epi64x(kDead), past));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(move), moves);
        return;
      }
#endif
    }
    TSlots s = Begin(key, within.Cost[0], within.Move[0]);
    for (int k = 1; k < size; ++k) Offer(s, within.Cost[k], within.Move[k]);
    Store(s, cost, move);
  }

  // Appends the lanes that cost less than above (the bound plus one), in order.
  static IMAMGR_INLINE void Append(TWithin& within, __m256i cost, __m256i move, __m256i above) {
#if IMAMGR_X86_AVX512
    // compressed in registers, then stored whole (a compressing store is slow on some
    // processors)
    const __mmask8 lanes = _mm256_cmpgt_epi64_mask(above, cost);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(within.Cost + within.Size),
                        _mm256_maskz_compress_epi64(lanes, cost));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(within.Move + within.Size),
                        _mm256_maskz_compress_epi64(lanes, move));
    within.Size += __builtin_popcount(lanes);
#else
    const unsigned mask = static_cast<unsigned>(
        _mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpgt_epi64(above, cost))));
    const __m256i index = _mm256_load_si256(reinterpret_cast<const __m256i*>(kPack.Index[mask]));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(within.Cost + within.Size),
                        _mm256_permutevar8x32_epi32(cost, index));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(within.Move + within.Size),
                        _mm256_permutevar8x32_epi32(move, index));
    within.Size += kPack.Count[mask];
#endif
  }

  // What the moves of one live source step index start from, worked out once a sample: every
  // target it reaches reads it.
  struct TSource {
    __m256i Base;        // costs so far
    __m256i Reference;   // reference predictor (low half)
    __m256i Multiplied;  // multiplying predictor (low half)
    __m256i Origin;      // the moves' label and source bits
    __m256i Down;        // all ones in the low half where the moves go down
    __m256i Magnitude;   // the lower of the two magnitudes 0..3 worth trying
    // The costs of the moves: magnitude 0..3, lower and higher, then 4, 5, 6 and 7, and their
    // predictor pairs (in the low half of each lane).
    __m256i Cost[6];
    __m256i Pair[6];
  };
  struct TSources {
    const TCost* Cost;  // the current states' costs
    __m256i Above;      // the bound plus one
    __m256i X;
    __m256i WeightReference;
    __m256i WeightMultiplied;
    std::uint8_t Place[kIMAStepCount];  // of each live index in Source
    // Once the bound is known, for every step index i at Within[kBelow + i]: the lanes within
    // the bound of its moves of magnitude 0..3 (both), and of 4, 5, 6 and 7, four bits each;
    // none where it is not live, nor for the kBelow indices below 0 that a target's rises would
    // come from, so that a target asks no bounds.
    static constexpr int kBelow = 8;
    alignas(32) std::uint32_t Within[kBelow + kIMAStepCount + 7];
    TSource Source[kIMAStepCount];  // only the first live.Size are written
  };

  static IMAMGR_INLINE void Bound(TSources& sources, TCost bound) {
    sources.Above = Broadcast64(bound + 1);
  }
  static IMAMGR_INLINE unsigned WithinLanes(const TSources& all, __m256i cost) {
#if IMAMGR_X86_AVX512
    return _mm256_cmpgt_epi64_mask(all.Above, cost);
#else
    return static_cast<unsigned>(
        _mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpgt_epi64(all.Above, cost))));
#endif
  }
  // The targets of the moves within the bound, exactly: a source whose cheapest path is within
  // it has many moves beyond it, and visiting a target none reaches cost a fifth of the time.
  template <bool kDual>
  static IMAMGR_INLINE void Reached(TSources& all, const TLiveIndices& live, TCost bound,
                                    std::uint64_t* targets) {
    // Unrolled, so that g++ keeps the stores rather than making the loop a `rep stos`, whose
    // start costs more than the thirteen stores.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC unroll 13
#endif
    for (int k = 0; k < TSources::kBelow + kIMAStepCount; k += 8) {
      _mm256_store_si256(reinterpret_cast<__m256i*>(all.Within + k), _mm256_setzero_si256());
    }
#if defined(__x86_64__)
    // A source's targets, i - 1 and i + 2, 4, 6 and 8, as one pattern of bits shifted by its
    // index into a 128-bit word that holds target j at bit j + 1 (the index clamp folded in
    // after): one shift a source rather than one a move type. Without a branch: whether a move
    // type has a lane within the bound follows the costs.
    __extension__ using TReach = unsigned __int128;
    TReach reach = 0;
    for (int n = 0; n < live.Size; ++n) {
      const int i = live.List[n];
      if (all.Cost[i * kSurvivors] > bound) continue;
      const TSource& s = all.Source[n];
      unsigned within = WithinLanes(all, s.Cost[0]) | WithinLanes(all, s.Cost[1]);
      unsigned pattern = within != 0 ? 1u : 0u;
      for (unsigned m = 4; m < 8; ++m) {
        const unsigned lanes = WithinLanes(all, s.Cost[m - 2]);
        pattern |= (lanes != 0 ? 1u : 0u) << (1 + kIMAIndexAdjust[m]);
        within |= lanes << (4 * (m - 3));
      }
      reach |= static_cast<TReach>(pattern) << i;
      all.Within[TSources::kBelow + i] = within;
    }
    // index 0's low moves stay at index 0; the rises beyond the last index stop there (on the
    // two 64-bit halves: fewer instructions than on the 128-bit word)
    const auto low = static_cast<std::uint64_t>(reach);
    const auto high = static_cast<std::uint64_t>(reach >> 64);
    targets[0] |= (low >> 1) | (high << 63) | (low & 1u);
    targets[1] |= ((high >> 1) | std::uint64_t{(high >> (kIMALastStep + 2 - 64)) != 0}
                                     << (kIMALastStep - 64)) &
                  ((std::uint64_t{1} << (kIMAStepCount - 64)) - 1);
#else
    // The same patterns in the build's own words, which have no 128-bit shift: each is written
    // into the two words it spans, and the words are shifted down by one and folded once all
    // are in (0.95 to 0.97 of the 32-bit codec's time with the AVX-512 kernel, 0.97 to 0.99 with
    // AVX2, against one shift and memory update a move type).
    constexpr int kWords = 128 / kScanBits;
    TScanWord reach[kWords + 1] = {};  // patterns end at bit 97: the word past them stays 0
    for (int n = 0; n < live.Size; ++n) {
      const int i = live.List[n];
      if (all.Cost[i * kSurvivors] > bound) continue;
      const TSource& s = all.Source[n];
      unsigned within = WithinLanes(all, s.Cost[0]) | WithinLanes(all, s.Cost[1]);
      TScanWord pattern = within != 0 ? 1u : 0u;
      for (unsigned m = 4; m < 8; ++m) {
        const unsigned lanes = WithinLanes(all, s.Cost[m - 2]);
        pattern |= TScanWord{lanes != 0 ? 1u : 0u} << (1 + kIMAIndexAdjust[m]);
        within |= lanes << (4 * (m - 3));
      }
      const int word = i / kScanBits;
      const int bit = i % kScanBits;
      reach[word] |= pattern << bit;
      reach[word + 1] |= (pattern >> 1) >> (kScanBits - 1 - bit);
      all.Within[TSources::kBelow + i] = within;
    }
    constexpr int kBeyond = kIMALastStep + 2;  // the first bit past the last index
    TScanWord beyond = reach[kBeyond / kScanBits] >> (kBeyond % kScanBits);
    for (int word = kBeyond / kScanBits + 1; word < kWords; ++word) beyond |= reach[word];
    for (int word = 0; word < kWords; ++word) {
      const int low = word * kScanBits;
      TScanWord marked = (reach[word] >> 1) | (reach[word + 1] << (kScanBits - 1));
      if (word == 0) marked |= reach[0] & 1u;
      if (low <= kIMALastStep && kIMALastStep < low + kScanBits) {
        marked |= TScanWord{beyond != 0 ? 1u : 0u} << (kIMALastStep - low);
      }
      if (kIMAStepCount <= low) {
        marked = 0;
      } else if (kIMAStepCount < low + kScanBits) {
        marked &= (TScanWord{1} << (kIMAStepCount - low)) - 1;
      }
      targets[low / 64] |= std::uint64_t{marked} << (low % 64);
    }
#endif
  }
  template <bool kDual>
  static IMAMGR_INLINE void Prepare(TSources& sources, const TSearchStep& cur,
                                    const TLiveIndices& live, std::int32_t x) {
    sources.Cost = cur.Cost;
    sources.X = _mm256_set1_epi32(x);
    sources.WeightReference = _mm256_set1_epi32(static_cast<std::int32_t>(cur.Weights.Reference));
    sources.WeightMultiplied = _mm256_set1_epi32(static_cast<std::int32_t>(cur.Weights.Multiplied));
    for (int n = 0; n < live.Size; ++n) {
      const int i = live.List[n];
      TSource& s = sources.Source[n];
      sources.Place[i] = static_cast<std::uint8_t>(n);
      s.Base = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cur.Cost + i * kSurvivors));
      const __m256i move =
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cur.Move + i * kSurvivors));
      s.Reference = _mm256_srai_epi32(_mm256_slli_epi32(move, 16), 16);
      s.Multiplied = _mm256_srai_epi32(move, 16);
      s.Origin = _mm256_or_si256(_mm256_and_si256(move, _mm256_set1_epi64x(kLabelBits)),
                                 _mm256_slli_epi64(BroadcastLow(i), 40));
      // the weighted pull towards the target: its sign is the moves' direction
      __m256i pull = _mm256_sub_epi32(sources.X, s.Reference);
      if constexpr (kDual) {
        pull = _mm256_add_epi32(_mm256_mullo_epi32(sources.WeightReference, pull),
                                _mm256_mullo_epi32(sources.WeightMultiplied,
                                                   _mm256_sub_epi32(sources.X, s.Multiplied)));
      }
      s.Down = _mm256_cmpgt_epi32(_mm256_setzero_si256(), pull);
      // Every move's cost, once: the first pass, the targets and the moves within the bound
      // read them.
      s.Magnitude = LowMagnitudes<kDual>(sources, _mm256_abs_epi32(pull), i);
      const __m256i row_r =
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kDifferences.Reference[i]));
      const __m256i row_m =
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kDifferences.Multiplied[i]));
      const __m256i higher = _mm256_add_epi32(s.Magnitude, _mm256_set1_epi32(1));
      s.Cost[0] = Costs<kDual>(sources, s, _mm256_permutevar8x32_epi32(row_r, s.Magnitude),
                               _mm256_permutevar8x32_epi32(row_m, s.Magnitude), s.Pair[0]);
      s.Cost[1] = Costs<kDual>(sources, s, _mm256_permutevar8x32_epi32(row_r, higher),
                               _mm256_permutevar8x32_epi32(row_m, higher), s.Pair[1]);
      for (unsigned m = 4; m < 8; ++m) {
        s.Cost[m - 2] =
            Costs<kDual>(sources, s, _mm256_set1_epi32(kDifferences.Reference[i][m]),
                         _mm256_set1_epi32(kDifferences.Multiplied[i][m]), s.Pair[m - 2]);
      }
    }
  }

  static IMAMGR_INLINE __m256i Clamp(__m256i v) {
    return _mm256_min_epi32(_mm256_max_epi32(v, _mm256_set1_epi32(-32768)),
                            _mm256_set1_epi32(32767));
  }

  // The move words of the moves with predictor pairs pair and nibble magnitudes mag (with the
  // slot in the high bits): the pair in the low half, then the code (mag, whose low half is
  // clean, and the sign) and the origin's source and label in the high half.
  static IMAMGR_INLINE __m256i Moves(const TSource& s, __m256i pair, __m256i mag) {
    const __m256i code = _mm256_or_si256(mag, _mm256_and_si256(s.Down, _mm256_set1_epi32(8)));
    return _mm256_or_si256(_mm256_blend_epi32(pair, s.Origin, 0xaa), _mm256_slli_epi64(code, 32));
  }

  // The first lane's 64 bits (also in 32-bit builds, which have no 64-bit extract).
  static IMAMGR_INLINE long long FirstLane(__m256i v) {
    long long first;
    _mm_storel_epi64(reinterpret_cast<__m128i*>(&first), _mm256_castsi256_si128(v));
    return first;
  }

  static IMAMGR_INLINE __m256i Slots() {
    return _mm256_set_epi64x(3 << 4, 2 << 4, 1 << 4, 0);
  }

  // The first pass: the cheapest move of each lane as one key, its cost above the target index,
  // so that the least key is the cheapest move and of equals the lowest index. Live costs stay
  // below 2^48, so the key fits; a dead slot's moves get the largest key.
  struct TBest {
    __m256i Key;
  };
  static IMAMGR_INLINE TBest BestBegin() {
    return TBest{_mm256_set1_epi64x(0x7fffffffffffffffll)};
  }
  static IMAMGR_INLINE void BestNote(TBest& best, __m256i cost, __m256i j) {
#if IMAMGR_X86_AVX512
    const __mmask8 live = _mm256_cmpgt_epi64_mask(_mm256_set1_epi64x(kDead), cost);
    best.Key = _mm256_mask_min_epi64(best.Key, live, best.Key,
                                     _mm256_or_si256(_mm256_slli_epi64(cost, 7), j));
#else
    const __m256i dead = _mm256_cmpgt_epi64(cost, _mm256_set1_epi64x(kDead - 1));
    const __m256i key = _mm256_blendv_epi8(_mm256_or_si256(_mm256_slli_epi64(cost, 7), j),
                                           _mm256_set1_epi64x(0x7fffffffffffffffll), dead);
    best.Key = _mm256_blendv_epi8(best.Key, key, _mm256_cmpgt_epi64(best.Key, key));
#endif
  }
  // The least of the four lanes' keys.
  static IMAMGR_INLINE long long LeastKey(__m256i keys) {
#if IMAMGR_X86_AVX512
    const __m256i least = _mm256_min_epi64(keys, _mm256_permute4x64_epi64(keys, 0x4e));
    return FirstLane(_mm256_min_epi64(least, _mm256_shuffle_epi32(least, 0x4e)));
#else
    const __m256i swapped = _mm256_permute4x64_epi64(keys, 0x4e);  // the halves swapped
    __m256i least = _mm256_blendv_epi8(keys, swapped, _mm256_cmpgt_epi64(keys, swapped));
    const __m256i pair = _mm256_shuffle_epi32(least, 0x4e);  // the lanes of each half swapped
    least = _mm256_blendv_epi8(least, pair, _mm256_cmpgt_epi64(least, pair));
    return FirstLane(least);
#endif
  }
  static IMAMGR_INLINE TCost BestCost(const TBest& best) {
    return LeastKey(best.Key) >> 7;
  }
  static IMAMGR_INLINE void BestTake(const TBest& best, TCost& cost, int& index) {
    const long long key = LeastKey(best.Key);
    cost = key >> 7;
    index = static_cast<int>(key & 127);
  }
  // The costs of the moves with differences vr and vm (per lane), and their predictor pairs in
  // pair; a dead slot's moves cost kDead and more, without overflow.
  template <bool kDual>
  static IMAMGR_INLINE __m256i Costs(const TSources& all, const TSource& s, __m256i vr, __m256i vm,
                                     __m256i& pair) {
    const __m256i r = Clamp(
        _mm256_add_epi32(s.Reference, _mm256_sub_epi32(_mm256_xor_si256(vr, s.Down), s.Down)));
    const __m256i a = _mm256_sub_epi32(all.X, r);
    if constexpr (kDual) {
      const __m256i q = Clamp(
          _mm256_add_epi32(s.Multiplied, _mm256_sub_epi32(_mm256_xor_si256(vm, s.Down), s.Down)));
      const __m256i b = _mm256_sub_epi32(all.X, q);
      pair = _mm256_blend_epi16(r, _mm256_slli_epi32(q, 16), 0xaa);
      return _mm256_add_epi64(
          s.Base,
          _mm256_add_epi64(_mm256_mul_epi32(_mm256_mullo_epi32(a, all.WeightReference), a),
                           _mm256_mul_epi32(_mm256_mullo_epi32(b, all.WeightMultiplied), b)));
    } else {
      (void)vm;
      // the multiplying predictor is not followed: it is left equal to the reference one
      pair = _mm256_blend_epi16(r, _mm256_slli_epi32(r, 16), 0xaa);
      return _mm256_add_epi64(s.Base, _mm256_mul_epi32(a, a));
    }
  }
  template <bool kDual>
  static IMAMGR_INLINE void BestFrom(TBest& best, const TSources& all, int i) {
    const TSource& s = all.Source[all.Place[i]];
    const __m256i lo = s.Cost[0];
    const __m256i hi = s.Cost[1];
    // Each lane's cheapest move first, the lowest target of equals: the targets ascend in the
    // order of the moves, so a later move is taken only where it costs less.
    __m256i cost = _mm256_blendv_epi8(lo, hi, _mm256_cmpgt_epi64(lo, hi));
    __m256i target = BroadcastLow(i > 0 ? i - 1 : 0);
    for (unsigned m = 4; m < 8; ++m) {
      const __m256i c = s.Cost[m - 2];
      const __m256i less = _mm256_cmpgt_epi64(cost, c);
      cost = _mm256_blendv_epi8(cost, c, less);
      target = _mm256_blendv_epi8(
          target, BroadcastLow(MinIndex(i + kIMAIndexAdjust[m], kIMALastStep)), less);
    }
    BestNote(best, cost, target);
  }

  // The lower of the two magnitudes 0..3 worth trying from each slot of index i (0, 1 or 2),
  // from want, the size of the weighted pull.
  template <bool kDual>
  static IMAMGR_INLINE __m256i LowMagnitudes(const TSources& all, __m256i want, int i) {
    const std::int32_t* vr = kDifferences.Reference[i];
    const std::int32_t* vm = kDifferences.Multiplied[i];
    std::int32_t lo_pull = vr[1];
    std::int32_t hi_pull = vr[2];
    if constexpr (kDual) {
      const auto wr = _mm256_extract_epi32(all.WeightReference, 0);
      const auto wm = _mm256_extract_epi32(all.WeightMultiplied, 0);
      lo_pull = wr * vr[1] + wm * vm[1];
      hi_pull = wr * vr[2] + wm * vm[2];
    } else {
      (void)all;
      (void)vm;
    }
    // want >= lo_pull and want >= hi_pull
    const __m256i c1 = _mm256_cmpgt_epi32(want, _mm256_set1_epi32(lo_pull - 1));
    const __m256i c2 = _mm256_cmpgt_epi32(want, _mm256_set1_epi32(hi_pull - 1));
    return _mm256_sub_epi32(_mm256_sub_epi32(_mm256_setzero_si256(), c1), c2);
  }

  // The moves of magnitude 0..3 from index i, lower and higher magnitude of each slot.
  static IMAMGR_INLINE void LowMoves(const TSource& s, __m256i& cost_lo, __m256i& move_lo,
                                     __m256i& cost_hi, __m256i& move_hi) {
    const __m256i mag_lo = _mm256_or_si256(s.Magnitude, Slots());
    const __m256i mag_hi = _mm256_add_epi32(mag_lo, _mm256_set1_epi32(1));
    cost_lo = s.Cost[0];
    cost_hi = s.Cost[1];
    move_lo = Moves(s, s.Pair[0], mag_lo);
    move_hi = Moves(s, s.Pair[1], mag_hi);
  }
  // The move of magnitude m (4..7) from each slot of index i.
  static IMAMGR_INLINE void HighMoves(const TSource& s, unsigned m, __m256i& cost, __m256i& move) {
    const __m256i mag = _mm256_or_si256(_mm256_set1_epi32(static_cast<std::int32_t>(m)), Slots());
    cost = s.Cost[m - 2];
    move = Moves(s, s.Pair[m - 2], mag);
  }

  // The reserve is weighed from the sources' costs, only where no move is within the bound.
  struct TReserve {};

  template <bool kDual, bool kReserve>
  static IMAMGR_INLINE void High(const TSources& all, int i, unsigned m, TCost bound,
                                 TWithin& within, TReserve&) {
    (void)bound;
    if (((all.Within[TSources::kBelow + i] >> (4 * (m - 3))) & 15u) == 0) return;
    const TSource& s = all.Source[all.Place[i]];
    __m256i cost, move;
    HighMoves(s, m, cost, move);
    Append(within, cost, move, all.Above);
  }

  // Keep without the gathering, for a target j below the last step index: each source's moves
  // are sorted as they come from it, the lanes beyond the bound after all, and each move's place
  // in the order is that of its lane among all the sources' lanes (low moves slot by slot, lower
  // magnitude first, then the rises of magnitude 4 to 7), which the lanes within the bound keep
  // in the list the gathering makes. So the moves come in the order Keep sees them, and the
  // slots are kept here, in registers, with no moves packed to memory and read back (a read
  // that spans two earlier stores waits for both to reach the cache; the AVX2 build reads its
  // words one by one, each from one whole store): the four first where they are distinct, else
  // as KeepAlike keeps them. False where no move is within the bound.
  static constexpr bool kKeepsFromSources = true;
  template <bool kDual>
  static IMAMGR_KEEP_FROM_SOURCES bool KeepFromSources(const TSources& all, int j, TLikeness like,
                                                       TCost* cost, std::uint64_t* move) {
    const __m256i after = _mm256_set1_epi64x(kAfterAll);
    // Each four of lanes: its orders (the lanes beyond the bound after all) and move words.
    __m256i keys[6];
    __m256i words[6] = {};  // of the rises (and, in the AVX2 build, of the low moves too)
#if IMAMGR_X86_AVX512
    __m512i low_words[2] = {};  // of the low moves: index j + 1's, and index 0's for j = 0
#endif
    unsigned fours = 0;  // those with a move within the bound
    // A 32-bit build has 8 vector registers, so its keys live in memory: there they are packed,
    // in the order the fours come, so that the sort walks a count rather than testing each four
    // (the four first do not depend on the order the fours are merged in).
#if defined(__x86_64__)
    constexpr bool kPacked = false;
#else
    constexpr bool kPacked = true;
#endif
    int packed = 0;
    const auto note = [&](int four, __m256i c, __m256i places) {
#if IMAMGR_X86_AVX512
      const __m256i shifted = _mm256_mask_blend_epi64(_mm256_cmpgt_epi64_mask(all.Above, c), after,
                                                      _mm256_slli_epi64(c, kPlaceBits));
#else
      const __m256i shifted = _mm256_blendv_epi8(after, _mm256_slli_epi64(c, kPlaceBits),
                                                 _mm256_cmpgt_epi64(all.Above, c));
#endif
      keys[kPacked ? packed++ : four] = _mm256_or_si256(shifted, places);
      fours |= 1u << four;
    };
    // The low moves of index i as fours four (lower magnitudes) and four + 1 (higher): their
    // places go slot by slot, lower magnitude first, and so do the words read by those places.
    const auto low_moves = [&](int i, int four) {
      if ((all.Within[TSources::kBelow + i] & 15u) == 0) return;
      __m256i cost_lo, move_lo, cost_hi, move_hi;
      LowMoves(all.Source[all.Place[i]], cost_lo, move_lo, cost_hi, move_hi);
#if IMAMGR_X86_AVX512
      low_words[four / 2] =
          _mm512_permutexvar_epi64(_mm512_set_epi64(7, 3, 6, 2, 5, 1, 4, 0),
                                   _mm512_inserti64x4(_mm512_castsi256_si512(move_lo), move_hi, 1));
#else
      // the words in the order of the places: slot by slot, lower magnitude first
      const __m256i m_even = _mm256_unpacklo_epi64(move_lo, move_hi);  // slots 0 and 2
      const __m256i m_odd = _mm256_unpackhi_epi64(move_lo, move_hi);   // slots 1 and 3
      words[four] = _mm256_permute2x128_si256(m_even, m_odd, 0x20);
      words[four + 1] = _mm256_permute2x128_si256(m_even, m_odd, 0x31);
#endif
      const __m256i base = BroadcastLow(4 * four);
      note(four, cost_lo, _mm256_add_epi64(base, _mm256_set_epi64x(6, 4, 2, 0)));
      note(four + 1, cost_hi, _mm256_add_epi64(base, _mm256_set_epi64x(7, 5, 3, 1)));
    };
    // the sources in the order of ForEachSource
    low_moves(j + 1, 0);
    if (j == 0) low_moves(0, 2);
    for (unsigned m = 4; m < 8; ++m) {
      const int i = j - kIMAIndexAdjust[m];
      if (((all.Within[TSources::kBelow + i] >> (4 * (m - 3))) & 15u) == 0) continue;
      __m256i c;
      HighMoves(all.Source[all.Place[i]], m, c, words[m - 2]);
      const int four = static_cast<int>(m - 2);
      note(four, c, _mm256_add_epi64(BroadcastLow(4 * four), _mm256_set_epi64x(3, 2, 1, 0)));
    }
    if (fours == 0) return false;
    // The orders of the four first moves, sorted.
    const auto first_orders = [&] {
      __m256i order = after;
      if constexpr (!kPacked) {
        // A low source's two fours come together. Merging a sorted four into the orders of no
        // moves leaves it sorted (the lanes after all stay after all): no test for the first.
        if (fours & 1u) order = Merge(Sort(keys[0]), Sort(keys[1]));
        for (int four = 2; four < 6; ++four) {
          if ((fours >> four) & 1u) order = Merge(order, Sort(keys[four]));
        }
        return order;
      }
      bool any = false;
      for (int four = 0; four < packed; ++four) {
        const __m256i sorted = Sort(keys[four]);
        order = any ? Merge(order, sorted) : sorted;
        any = true;
      }
      return order;
    };
#if IMAMGR_X86_AVX512
    const __m512i low = low_words[0];
    const __m512i middle =
        j == 0 ? low_words[1] : _mm512_inserti64x4(_mm512_castsi256_si512(words[2]), words[3], 1);
    const __m512i high = _mm512_inserti64x4(_mm512_castsi256_si512(words[4]), words[5], 1);
    // The move words at the places of the orders given.
    const auto words_of = [&](__m256i order) {
      const __m512i places = _mm512_zextsi256_si512(order);
      return _mm512_castsi512_si256(_mm512_mask_permutexvar_epi64(
          _mm512_permutex2var_epi64(low, places, middle),
          _mm512_test_epi64_mask(places, _mm512_set1_epi64(16)), places, high));
    };
#else
    // The words by their places, each four from one whole store, read one by one (every four
    // stored: fewer instructions than a test each, and those without moves are zero).
    alignas(32) std::uint64_t row[24];
    for (int four = 0; four < 6; ++four) {
      _mm256_store_si256(reinterpret_cast<__m256i*>(row + 4 * four), words[four]);
    }
    constexpr std::int64_t kPlace = (1 << kPlaceBits) - 1;
    const auto words_of = [&](__m256i order) {
      alignas(32) std::int64_t first[4];
      _mm256_store_si256(reinterpret_cast<__m256i*>(first), order);
#if defined(__x86_64__)
      return _mm256_set_epi64x(static_cast<long long>(row[first[3] & kPlace]),
                               static_cast<long long>(row[first[2] & kPlace]),
                               static_cast<long long>(row[first[1] & kPlace]),
                               static_cast<long long>(row[first[0] & kPlace]));
#else
      return Gather64(row, static_cast<std::int32_t>(first[0] & kPlace),
                      static_cast<std::int32_t>(first[1] & kPlace),
                      static_cast<std::int32_t>(first[2] & kPlace),
                      static_cast<std::int32_t>(first[3] & kPlace));
#endif
    };
#endif
    __m256i order = first_orders();
    if (KeepFour(like, order, words_of(order), cost, move)) return true;
    // KeepAlike, on the fours in registers: the four first moves in cost order, each kept unless
    // alike one kept before it; then those four are taken out (every order up to the last of
    // them comes after all) and the next four sorted, until the slots are full or the moves run
    // out. Without a branch on each test: whether a move is alike one kept follows the costs,
    // which no predictor foresees. A move alike one kept is written to the next slot too, and
    // overwritten by the next move kept, or by a dead slot at the end.
    // The reference predictors kept, as the unsigned distance test below reads them: a slot not
    // kept (or whose move is alike one kept) holds one far from any predictor, so that the test
    // asks no count.
    constexpr std::uint32_t kFar = 1u << 24;
    TPair kept_pair[kSurvivors] = {};
    std::uint32_t kept_reference[kSurvivors] = {kFar, kFar, kFar, kFar};
    static_assert(kSurvivors == 4);
    // |d| < near as one unsigned compare: d + near - 1 below 2 near - 1
    const auto span = static_cast<std::uint32_t>(2 * like.Near - 1);
    int kept = 0;
    for (;;) {
      alignas(32) std::int64_t first[4];
      alignas(32) std::uint64_t first_words[4];
      _mm256_store_si256(reinterpret_cast<__m256i*>(first), order);
      _mm256_store_si256(reinterpret_cast<__m256i*>(first_words), words_of(order));
#if defined(__x86_64__)
      const auto past = [&](int lane) { return first[lane] > kAfterAll - 1; };
      const auto cost_of = [&](int lane) { return first[lane] >> kPlaceBits; };
#else
      // The lanes' tests and costs from the vector: a 32-bit build has no 64-bit compare or shift.
      alignas(32) TCost first_cost[4];
      _mm256_store_si256(reinterpret_cast<__m256i*>(first_cost),
                         _mm256_srli_epi64(order, kPlaceBits));
#if IMAMGR_X86_AVX512
      const unsigned past_lanes = _mm256_cmpgt_epi64_mask(order, _mm256_set1_epi64x(kAfterAll - 1));
#else
      const auto past_lanes = static_cast<unsigned>(_mm256_movemask_pd(
          _mm256_castsi256_pd(_mm256_cmpgt_epi64(order, _mm256_set1_epi64x(kAfterAll - 1)))));
#endif
      const auto past = [&](int lane) { return ((past_lanes >> lane) & 1u) != 0; };
      const auto cost_of = [&](int lane) { return first_cost[lane]; };
#endif
      for (int lane = 0; lane < 4; ++lane) {
        if (past(lane)) {
          for (; kept < kSurvivors; ++kept) {
            cost[kept] = kDead;
            move[kept] = 0;
          }
          return true;
        }
        const TPair pair = MovePair(first_words[lane]);
        const std::int32_t r = PairReference(pair);
        unsigned alike = 0;
        // at most kSurvivors - 1 kept while one is looked at
        if (like.Near > 1) {
          const std::uint32_t shifted =
              static_cast<std::uint32_t>(r) + static_cast<std::uint32_t>(like.Near - 1);
          for (int q = 0; q < kSurvivors - 1; ++q) {
            alike |= static_cast<unsigned>(shifted - kept_reference[q] < span);
          }
        } else {
          for (int q = 0; q < kSurvivors - 1; ++q) {
            alike |= static_cast<unsigned>(q < kept) &
                     static_cast<unsigned>(((pair ^ kept_pair[q]) & like.Key) == 0);
          }
        }
        cost[kept] = cost_of(lane);
        move[kept] = first_words[lane];
        kept_pair[kept] = pair;
        kept_reference[kept] = alike != 0 ? kFar : static_cast<std::uint32_t>(r);
        kept += static_cast<int>(alike ^ 1u);
        if (kept == kSurvivors) return true;
      }
#if defined(__x86_64__)
      const __m256i taken = _mm256_set1_epi64x(first[3] + 1);
#else
      // the last of the four first, plus one, in every lane
      const __m256i taken =
          _mm256_add_epi64(_mm256_permute4x64_epi64(order, 0xff), _mm256_set1_epi64x(1));
#endif
      for (int four = 0; four < (kPacked ? packed : 6); ++four) {
        if (!kPacked && !((fours >> four) & 1u)) continue;
#if IMAMGR_X86_AVX512
        keys[four] = _mm256_mask_or_epi64(keys[four], _mm256_cmpgt_epi64_mask(taken, keys[four]),
                                          after, keys[four]);
#else
        keys[four] = _mm256_blendv_epi8(keys[four], _mm256_or_si256(after, keys[four]),
                                        _mm256_cmpgt_epi64(taken, keys[four]));
#endif
      }
      order = first_orders();
    }
  }

  // The reserve: the costs of every move to index j, each lane's cheapest kept as one key,
  // the cost above the move's place in the order (source, slot, magnitude), so that the least
  // key is the cheapest move and of equals the first; then the winner's move word.
  static IMAMGR_INLINE void NoteReserve(__m256i& least, __m256i cost, int place) {
#if IMAMGR_X86_AVX512
    const __mmask8 live = _mm256_cmpgt_epi64_mask(_mm256_set1_epi64x(kDead), cost);
    least = _mm256_mask_min_epi64(
        least, live, least,
        _mm256_or_si256(_mm256_slli_epi64(cost, 15),
                        _mm256_add_epi64(BroadcastLow(place), _mm256_set_epi64x(6, 4, 2, 0))));
#else
    const __m256i dead = _mm256_cmpgt_epi64(cost, _mm256_set1_epi64x(kDead - 1));
    const __m256i key = _mm256_blendv_epi8(
        _mm256_or_si256(_mm256_slli_epi64(cost, 15),
                        _mm256_add_epi64(BroadcastLow(place), _mm256_set_epi64x(6, 4, 2, 0))),
        _mm256_set1_epi64x(0x7fffffffffffffffll), dead);
    least = _mm256_blendv_epi8(least, key, _mm256_cmpgt_epi64(least, key));
#endif
  }
  template <bool kDual>
  static bool Reserve(const TSources& all, int j, const TReserve&, TCost& cost,
                      std::uint64_t& move) {
    __m256i least = _mm256_set1_epi64x(0x7fffffffffffffffll);
    int source[24];
    unsigned magnitude[24];
    int count = 0;
    ForEachSource(j, [&](int i, unsigned m) {
      if (all.Cost[i * kSurvivors] >= kDead) return;  // a dead index has no moves
      const TSource& s = all.Source[all.Place[i]];
      if (m == 0) {
        NoteReserve(least, s.Cost[0], 8 * count);
        NoteReserve(least, s.Cost[1], 8 * count + 1);
      } else {
        NoteReserve(least, s.Cost[m - 2], 8 * count);
      }
      source[count] = i;
      magnitude[count] = m;
      ++count;
    });
    const long long key = LeastKey(least);
    if (key == 0x7fffffffffffffffll) return false;
    const int place = static_cast<int>(key & 0x7fff);
    const int i = source[place >> 3];
    const int slot = (place & 7) >> 1;
    const TSource& s = all.Source[all.Place[i]];
    __m256i costs, moves;
    if (magnitude[place >> 3] == 0) {
      __m256i cost_hi, move_hi;
      LowMoves(s, costs, moves, cost_hi, move_hi);
      if (place & 1) {
        costs = cost_hi;
        moves = move_hi;
      }
    } else {
      HighMoves(s, magnitude[place >> 3], costs, moves);
    }
    alignas(32) TCost c[4];
    alignas(32) std::uint64_t o[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(c), costs);
    _mm256_store_si256(reinterpret_cast<__m256i*>(o), moves);
    cost = c[slot];
    move = o[slot];
    return true;
  }
};

}  // namespace

#undef IMAMGR_KEEP_FROM_SOURCES
#undef IMAMGR_INLINE
#undef IMAMGR_X86_AVX512

}  // namespace imamgr::search
