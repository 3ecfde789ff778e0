// The search encoder's state, shared by the block codec and the kernels of its per-sample step.
// Its state is that of both decoder families: the step index, which the nibbles alone set, and
// two predictors, the reference decoder's and the multiplying decoder's, which drift apart by up
// to 2 a sample at small steps. For every step index the search keeps kSurvivors paths (cost so
// far, and the move that reached them). Costs are exact integer sums, so the result does not
// depend on the machine, the kernel or the order of work.
//
// Everything here is data or internal-linkage code: the kernels are built for different
// processors, and an out-of-line copy of a shared inline function built for one must not be
// picked by the linker for the other.
#pragma once

#include <cstdint>

#include "ima_block_codec.h"

namespace imamgr {

// Plain arrays rather than std::array: its element access is a function a kernel would share.
inline constexpr std::int32_t kIMAStepTable[kIMAStepCount] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,   21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,   73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,  253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,  876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749, 3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493, 10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

inline constexpr std::int32_t kIMAIndexAdjust[8] = {-1, -1, -1, -1, 2, 4, 6, 8};

inline constexpr int kIMALastStep = kIMAStepCount - 1;

namespace search {

// A decoder's output sample: the predictor clamped to 16 bits.
static constexpr std::int32_t ClampSample(std::int32_t v) {
  return v < -32768 ? -32768 : (v > 32767 ? 32767 : v);
}

inline constexpr int kSurvivors = kIMASearchSurvivors;
inline constexpr int kStates = kIMAStepCount * kSurvivors;

using TCost = std::int64_t;
// A dead state's cost. Its bytes are all equal, so that memset kills states, and it is far enough
// below the largest cost that a kernel may add a move's error to it without overflow (costs of
// live paths stay below 2^48: 16 + 1 times 2041 squared errors of at most 65535).
inline constexpr unsigned char kDeadByte = 0x7f;
inline constexpr TCost kDead = 0x7f7f7f7f7f7f7f7f;

// Both predictors of a path in one word: the reference decoder's in the low 16 bits, the
// multiplying decoder's in the high 16.
using TPair = std::uint32_t;
static constexpr TPair MakePair(std::int32_t reference, std::int32_t multiplied) {
  return static_cast<std::uint16_t>(reference) |
         (static_cast<std::uint32_t>(static_cast<std::uint16_t>(multiplied)) << 16);
}
static constexpr std::int32_t PairReference(TPair p) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(p & 0xffff));
}
static constexpr std::int32_t PairMultiplied(TPair p) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(p >> 16));
}

// In the search that follows the reference decoder alone, a target counts near paths as one at
// steps up to this one; above it (where the sample clamps make many moves alike) near paths are
// dropped every few samples instead.
inline constexpr std::int32_t kNearTopStep = 8192;

// How much each decoder's squared error counts in a path's cost.
struct TWeights {
  TCost Reference;
  TCost Multiplied;
};

// Difference magnitude the reference decoder adds for nibble magnitude m (0..7) at the given step.
static constexpr std::int32_t Difference(std::int32_t step, unsigned m) {
  std::int32_t diff = step >> 3;
  if (m & 4) diff += step;
  if (m & 2) diff += step >> 1;
  if (m & 1) diff += step >> 2;
  return diff;
}

// The same for the multiplying decoders: up to 2 more at small steps, as the shifts above drop
// the low bits of each term.
static constexpr std::int32_t MultipliedDifference(std::int32_t step, unsigned m) {
  return (static_cast<std::int32_t>(2 * m + 1) * step) >> 3;
}

// The differences both decoders add for every step index and nibble magnitude.
struct TDifferenceTable {
  std::int32_t Reference[kIMAStepCount][8];
  std::int32_t Multiplied[kIMAStepCount][8];
};
// Made while compiling only.
static consteval TDifferenceTable MakeDifferenceTable() {
  TDifferenceTable t{};
  for (int i = 0; i < kIMAStepCount; ++i) {
    for (unsigned m = 0; m < 8; ++m) {
      t.Reference[i][m] = Difference(kIMAStepTable[static_cast<std::size_t>(i)], m);
      t.Multiplied[i][m] = MultipliedDifference(kIMAStepTable[static_cast<std::size_t>(i)], m);
    }
  }
  return t;
}
inline constexpr TDifferenceTable kDifferences = MakeDifferenceTable();

// What survives one sample: the cost and predictors of every state, and how the cost is counted.
struct TSearchStep {
  TCost* Cost;  // [index][slot], each index's slots sorted by cost; the dead ones last
  // The move that reached each state: its predictors, code, source and the state's ancestor at
  // the last commit in one word (PackMove), so that sorting an arrival in moves two values; the
  // arrivals of a sample are its next states.
  std::uint64_t* Move;
  TWeights Weights;
};

// A move's word: the predictor pair in bits 0..31, the code (nibble, and the source's slot in
// the high four bits) in 32..39, the source step index in 40..47, the label in 48..63.
static constexpr std::uint64_t PackMove(TPair pair, unsigned code, std::uint64_t origin) {
  return pair | (static_cast<std::uint64_t>(code) << 32) | origin;
}
// Where a move comes from, in its place in the word: the source step index, and the ancestor
// (label) that the move's path inherits from the source state.
inline constexpr std::uint64_t kLabelBits = 0xffffull << 48;
static constexpr std::uint64_t MoveOrigin(std::uint64_t source_move, int source) {
  return (source_move & kLabelBits) | (static_cast<std::uint64_t>(source) << 40);
}
static constexpr std::uint64_t WithLabel(std::uint64_t move, int label) {
  return (move & ~kLabelBits) | (static_cast<std::uint64_t>(label) << 48);
}
static constexpr int MoveLabel(std::uint64_t move) {
  return static_cast<int>(move >> 48);
}
static constexpr TPair MovePair(std::uint64_t move) {
  return static_cast<TPair>(move & 0xffffffffu);
}
static constexpr std::uint8_t MoveCode(std::uint64_t move) {
  return static_cast<std::uint8_t>(move >> 32);
}
static constexpr std::uint8_t MoveSource(std::uint64_t move) {
  return static_cast<std::uint8_t>(move >> 40);
}

// Where the move of a state came from: its step index follows from the nibble, except where the
// index clamp folds several sources onto index 0 or 88. Those two indices keep their sources in
// a side row of 2 * kSurvivors bytes after the states' codes.
inline constexpr int kCodeRow = kStates + 2 * kSurvivors;

// A bit set's word as a build shifts it and finds its lowest bit in one register: 64 bits, or 32
// in a 32-bit build, where 64-bit shifts by a variable and bit searches take several instructions.
using TScanWord = std::uintptr_t;
inline constexpr int kScanBits = 8 * static_cast<int>(sizeof(TScanWord));
static constexpr int LowestBit(TScanWord bits) {
  if constexpr (kScanBits == 64) {
    return __builtin_ctzll(bits);
  } else {
    return __builtin_ctz(bits);
  }
}

// The step indices with live paths, ascending, so that the passes skip the dead ones (an
// index's dead slots come last).
struct TLiveIndices {
  std::uint8_t List[kIMAStepCount];
  int Size;  // set by whoever fills it (no constructor to share)
};

}  // namespace search
}  // namespace imamgr
