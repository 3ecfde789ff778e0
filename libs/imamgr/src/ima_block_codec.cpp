#include "ima_block_codec.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "ima_search_step.h"

namespace imamgr {
namespace {

using search::kCodeRow;
using search::kDead;
using search::kStates;
using search::kSurvivors;
using search::TCost;
using search::TLiveIndices;
using search::TSearchStep;
using search::TWeights;

constexpr const auto& kStepTable = kIMAStepTable;
constexpr const auto& kIndexAdjust = kIMAIndexAdjust;
constexpr int kLastStep = kIMALastStep;
using search::ClampSample;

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

// The search (see ima_search_state.h): every header step index starts at cost 0, so the search
// also picks each block's starting step index.

// Where the move of a state came from: its step index follows from the nibble, except at the
// clamped ends, whose sources are in the row's side entries.
int SourceIndex(int j, int k, std::uint8_t code, const std::uint8_t* row) {
  if (j == 0) return row[kStates + k];
  if (j == kLastStep) return row[kStates + kSurvivors + k];
  const int m = code & 7;
  return j - kIndexAdjust[static_cast<std::size_t>(m)];
}

// Every step index, as at the block's start, where each has its path.
void AllLive(TLiveIndices& live) {
  live.Size = kIMAStepCount;
  for (int i = 0; i < kIMAStepCount; ++i) live.List[i] = static_cast<std::uint8_t>(i);
}

// The cheapest state of all, the first of equals: the states outside the live indices are dead,
// and each index's first slot is its cheapest.
int CheapestState(const TSearchStep& s, const TLiveIndices& live) {
  int best = live.List[0] * kSurvivors;
  for (int n = 1; n < live.Size; ++n) {
    const int state = live.List[n] * kSurvivors;
    if (s.Cost[state] < s.Cost[best]) best = state;
  }
  return best;
}

// Moves the path in slot k of step index j to slot n (n < k), with its row entries.
void MoveSlot(const TSearchStep& s, std::uint8_t* row, int j, int k, int n) {
  const int from = j * kSurvivors + k;
  const int to = j * kSurvivors + n;
  s.Cost[to] = s.Cost[from];
  s.Move[to] = s.Move[from];
  row[to] = row[from];
  if (j == 0) row[kStates + n] = row[kStates + k];
  if (j == kLastStep) row[kStates + kSurvivors + n] = row[kStates + kSurvivors + k];
}

// Commits the paths of one step index to those descending from the state keep of kCommit
// samples ago (each move's label is its state's ancestor there): the others die, the survivors
// move up to the first slots, in cost order, and their row entries move with them. Every survivor
// then labels itself. The live indices lose those left without a path.
void KeepDescendants(const TSearchStep& s, std::uint8_t* row, int keep, TLiveIndices& live) {
  int kept = 0;
  for (int l = 0; l < live.Size; ++l) {
    const int j = live.List[l];
    int n = 0;
    for (int k = 0; k < kSurvivors; ++k) {
      const int from = j * kSurvivors + k;
      if (s.Cost[from] == kDead || search::MoveLabel(s.Move[from]) != keep) continue;
      MoveSlot(s, row, j, k, n);
      const int to = j * kSurvivors + n;
      s.Move[to] = search::WithLabel(s.Move[to], to);
      ++n;
    }
    if (n != 0) live.List[kept++] = static_cast<std::uint8_t>(j);
    for (; n < kSurvivors; ++n) s.Cost[j * kSurvivors + n] = kDead;
  }
  live.Size = kept;
}

// In the search that follows the reference decoder alone, above search::kNearTopStep (where
// the targets count near paths as one only when equal), paths at one step index whose
// predictors are closer than 1 / kNearSteps of its step have nearly one future, and each holds a
// slot that a path that differs could use. Every kNearEvery samples (so at every commit too)
// such a path is dropped where a cheaper one at its index is near it: a little quality for a
// little work. Dropping them more often, also in the search that follows both decoders, or
// counting near paths as one in every target's slots gave a little more quality for much more
// work (the figures are in docs/performance.md).
// Below a step of kNearSteps only equal predictors are near, and no two slots hold equal ones.
constexpr int kNearShift = 6;  // kNearSteps = 64
constexpr int kNearEvery = 8;
static_assert(kIMASearchCommit % kNearEvery == 0);

// Drops the paths whose predictor is near a cheaper one's at their index: by less than limit
// below. The others move up, in cost order, and their row entries move with them. An index keeps
// its cheapest path.
void DropNearPaths(const TSearchStep& s, std::uint8_t* row, const TLiveIndices& live) {
  for (int l = 0; l < live.Size; ++l) {
    const int j = live.List[l];
    const std::int32_t step = kStepTable[j];
    TCost* const cost = s.Cost + j * kSurvivors;
    std::uint64_t* const move = s.Move + j * kSurvivors;
    if (step <= search::kNearTopStep || cost[1] == kDead) continue;
    const std::int32_t limit = ((step - 1) >> kNearShift) + 1;  // |d| < limit: d * 64 < step
    std::int32_t kept[kSurvivors];
    kept[0] = search::PairReference(search::MovePair(move[0]));
    int n = 1;
    for (int k = 1; k < kSurvivors && cost[k] != kDead; ++k) {
      const std::int32_t p = search::PairReference(search::MovePair(move[k]));
      bool near = false;
      for (int q = 0; q < n; ++q) near = near || std::abs(kept[q] - p) < limit;
      if (near) continue;
      kept[n] = p;
      MoveSlot(s, row, j, k, n);
      ++n;
    }
    for (; n < kSurvivors; ++n) cost[n] = kDead;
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
// encoder from the step index the first search chose (kLoudTimes that on a loud channel, see
// kLoudError), found once that index is known. A search that may give up stops at a commit where
// the final part of its path already has more error under that decoder than the mark: errors only
// add up, so it could not have passed.
struct TPlainMark {
  bool Known = false;
  TCost Error = 0;
  TCost Plain = 0;         // the plain encoder's error itself
  bool MayGiveUp = false;  // the last weighting is kept whatever it gives, so it may not
  // How a search missed the mark: the multiplying decoders' squared error of its path up to the
  // committed sample where it gave up (or the last, where it ran to the end), and that sample.
  TCost Missed = 0;
  int MissedAt = 0;
};

// The squared error under the multiplying decoders of the plain encoder of the decoder family
// rule (PlainChannel) from step index start; where so_far is given, also the error up to every
// kIMASearchCommit-th sample, in so_far[sample / kIMASearchCommit].
TCost PlainMultipliedError(const std::int16_t* x, int stride, int frames, int start,
                           TIMADecodeRule rule, TCost* so_far = nullptr);

// A search that may give up stops sooner still: where its committed part's error plus
// kRemainOver / kRemainUnder of the plain encoder's error on the samples after it exceeds the
// mark, its rest would have to beat the plain encoder by more than passing searches almost ever
// do, so a failing search stops early instead of running on to near the block's end
// (docs/performance.md has the counts and what it saves).
constexpr TCost kRemainOver = 7;
constexpr TCost kRemainUnder = 10;

// The search that counts the reference decoder alone follows its predictor, which drifts under
// the multiplying decoders as the reference decoder's plain encoder drifts. Where that encoder,
// decoded by the multiplying rule, has more than kDriftTimes / kDriftOver times the squared error
// of their own plain encoder, the search seldom reaches the mark, so it gives up at its first
// commit rather than near the block's end, and the next weighting, which nearly always passes,
// runs at once. A higher ratio saves less work; a lower one gives up on searches that would pass
// and loses quality under the reference decoder (docs/performance.md). The test is against the
// plain encoder's error on a loud channel too, whose mark is wider (kLoudTimes): against the wider
// mark, the searches it would let run on mostly still fail, for more work than they gain.
constexpr TCost kDriftTimes = 5;
constexpr TCost kDriftOver = 4;

// On a loud channel, where the plain encoder's squared error is kLoudError or more a sample, the
// mark is kLoudTimes that error: the multiplying decoders' drift from a path is a small part of
// such an error, and a track's loud blocks, whose error is most of its own under those decoders,
// pass the plain mark by far on the whole. So more loud blocks keep the search that counts the
// reference decoder alone, and fewer run a second search. Quieter channels keep the plain mark:
// there the drift is most of the error, and a track peaking at -40 dBFS has no quality to spare
// under those decoders. A wider ratio, or any ratio on quieter channels, took tracks below the
// multiplying decoders' plain encoder (docs/performance.md has the figures).
constexpr TCost kLoudError = 256;
constexpr TCost kLoudTimes = 2;

// Reserves wait for a loud edge, and a path climbs up to 8 step indices a sample, so a reserve
// is needed only for an edge a few samples ahead. None comes within kReserveLookahead samples
// above the first step index whose largest difference reaches the largest jump between those
// samples, so the indices above it need no reserve: the quality of looking to the block's end,
// for less work. Stopping at a lower step index (over half the jump or less) loses quality on
// lone clicks and sharp edges.
constexpr int kReserveLookahead = 32;

// The largest difference (nibble magnitude 7) of step index i; it grows with the index.
constexpr std::int32_t Reach(int i) {
  return search::kDifferences.Reference[i][7];
}

// The first index below kLastStep whose reach is at least jump, else kLastStep: a lower bound
// found by halving without a branch (a jump's size does not predict one).
int FirstReaching(std::int32_t jump) {
  int first = 0;
  int size = kLastStep;
  while (size > 1) {
    const int half = size / 2;
    first = Reach(first + half - 1) < jump ? first + half : first;
    size -= half;
  }
  return first + (Reach(first) < jump ? 1 : 0);
}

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
    const std::int32_t jump = std::abs(x[t * stride] - x[(t - 1) * stride]);
    behind[t] = static_cast<std::uint8_t>(FirstReaching(jump));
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
// frames - 1; reserve_top holds the channel's ReserveTops. Returns the starting step index, or -1
// where the search gave up (see TPlainMark). The search runs forward once, recording the moves
// of the last 2 * kIMASearchCommit samples only. Every kIMASearchCommit samples it commits: the
// best path's ancestor of kIMASearchCommit samples ago becomes the only one, its descendants
// alone go on, and the path up to it is final. Paths that part further back than that almost
// never win, and the memory stays small.
int SearchChannel(const std::int16_t* x, int stride, int frames, const TWeights& weights,
                  const std::uint8_t* reserve_top, TPlainMark& mark, TIMAEncoderScratch& scratch,
                  std::uint8_t* nibbles) {
  const int moves = frames - 1;  // 8 or more: the smallest layout holds 9 frames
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
    work[0].Move[state] =
        search::WithLabel(search::PackMove(search::MakePair(x[0], x[0]), 0, 0), state);
  }
  // Only the reference decoder counts (once, see kTries): the lighter search that follows its
  // predictor alone.
  const bool dual = weights.Multiplied != 0;
  const search::TSearchStepFunction step = search::SearchStepOf(scratch.Kernel, dual);

  TLiveIndices live;
  AllLive(live);
  // The other states hold whatever the scratch last held: all dead at first.
  std::memset(work[1].Cost, search::kDeadByte, kStates * sizeof(TCost));
  TLiveIndices stale;
  stale.Size = 0;
  int w = 0;
  int start = -1;     // the starting state, once committed
  int committed = 0;  // the sample whose state is committed
  // The mark, from the step index the first search chose, and its error up to each commit.
  const auto know_mark = [&] {
    if (mark.Known) return;
    scratch.MarkSoFar.resize(static_cast<std::size_t>(moves / kCommit + 1));
    mark.Plain = PlainMultipliedError(x, stride, frames, start / kSurvivors,
                                      TIMADecodeRule::Multiply, scratch.MarkSoFar.data());
    mark.Error = mark.Plain;
    if (mark.Error >= kLoudError * moves) {
      mark.Error *= kLoudTimes;
      for (TCost& e : scratch.MarkSoFar) e *= kLoudTimes;
    }
    mark.Known = true;
  };
  TIMAChannelState check;  // the multiplying decoder on the committed path
  TCost checked = 0;       // and its squared error there
  for (int t = 1; t <= moves; ++t) {
    std::uint8_t* row =
        &scratch.Codes[static_cast<std::size_t>((t - 1) % (2 * kCommit)) * kCodeRow];
    step(work[w], live, work[1 - w], stale, x[t * stride], reserve_top[t], row);
    w = 1 - w;
    if (!dual && t % kNearEvery == 0) DropNearPaths(work[w], row, live);
    if (t % kCommit == 0 && t < moves) {
      const int keep = search::MoveLabel(work[w].Move[CheapestState(work[w], live)]);
      KeepDescendants(work[w], row, keep, live);
      // The path up to the newly committed state: it descends from the one committed before.
      const int from = TraceBack(scratch.Codes.data(), t - kCommit, committed, keep, nibbles);
      if (start < 0) {
        start = from;
        check = TIMAChannelState{x[0], start / kSurvivors};
        know_mark();
        if (mark.MayGiveUp && weights.Multiplied == 0 &&
            PlainMultipliedError(x, stride, frames, start / kSurvivors, TIMADecodeRule::ShiftAdd) >
                kDriftTimes * mark.Plain / kDriftOver) {
          return -1;
        }
      }
      for (int f = committed + 1; f <= t - kCommit; ++f) {
        const TCost e =
            x[f * stride] - DecodeIMANibble(check, nibbles[f - 1], TIMADecodeRule::Multiply);
        checked += e * e;
      }
      committed = t - kCommit;
      if (mark.MayGiveUp &&
          kRemainUnder * checked +
                  kRemainOver * (mark.Error -
                                 scratch.MarkSoFar[static_cast<std::size_t>(committed / kCommit)]) >
              kRemainUnder * mark.Error) {
        mark.Missed = checked;
        mark.MissedAt = committed;
        return -1;
      }
    }
  }
  const int state = CheapestState(work[w], live);  // the cheapest end of all
  const int from = TraceBack(scratch.Codes.data(), moves, committed, state, nibbles);
  if (start < 0) start = from;
  know_mark();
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
                                ? search::MultipliedDifference(step, nibble & 7)
                                : search::Difference(step, nibble & 7);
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

// Both decoder families' differences grow with the magnitude at every step index.
static_assert([] {
  for (int i = 0; i < kIMAStepCount; ++i) {
    for (int m = 0; m < 7; ++m) {
      if (search::kDifferences.Reference[i][m] >= search::kDifferences.Reference[i][m + 1] ||
          search::kDifferences.Multiplied[i][m] >= search::kDifferences.Multiplied[i][m + 1]) {
        return false;
      }
    }
  }
  return true;
}());

// The nibble nearest to v from predictor p, with the differences d of the step index (the first
// of equals). The reconstructions move away from p as the magnitude grows (the clamp only stops
// them), so the errors fall and then rise: the nearest magnitude is the number of steps on which
// the error falls, counted without a branch. Where no reconstruction reaches the clamp, the
// error falls from m to m + 1 exactly where v lies beyond their midpoint (the differences grow
// strictly), which needs no reconstruction.
unsigned NearestNibble(std::int32_t v, std::int32_t p, const std::int32_t* d) {
  const bool down = v < p;
  const std::int32_t far = down ? p - v : v - p;
  const std::int32_t room = down ? p + 32768 : 32767 - p;  // before the clamp
  unsigned best = 0;
  if (d[7] <= room) {
    for (int m = 0; m < 7; ++m) best += 2 * far > d[m] + d[m + 1] ? 1u : 0u;
  } else {
    std::int32_t e[8];
    for (int m = 0; m < 8; ++m) e[m] = std::abs(v - ClampSample(down ? p - d[m] : p + d[m]));
    for (int m = 0; m < 7; ++m) best += e[m + 1] < e[m] ? 1u : 0u;
  }
  return best | (down ? 8u : 0u);
}

// The plain encoder on one channel: the nearest nibble of every sample as the decoder family
// rule reconstructs it, from step index start.
void PlainChannel(const std::int16_t* x, int stride, int frames, int start, TIMADecodeRule rule,
                  std::uint8_t* nibbles) {
  TIMAChannelState state{x[0], start};
  const auto& differences = rule == TIMADecodeRule::Multiply ? search::kDifferences.Multiplied
                                                             : search::kDifferences.Reference;
  for (int f = 1; f < frames; ++f) {
    const unsigned nibble =
        NearestNibble(x[f * stride], state.Predictor, differences[state.StepIndex]);
    nibbles[f - 1] = static_cast<std::uint8_t>(nibble);
    DecodeIMANibble(state, nibble, rule);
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
// A weighting that leaves out the multiplying decoder counts the reference decoder once.
static_assert([] {
  for (const TWeights& w : kTries) {
    if (w.Multiplied == 0 && w.Reference != 1) return false;
  }
  return true;
}());

// How far the first dual weighting, (2, 1), misses the mark tells which later ones can still
// reach it: its error grows into the next ones' as the weight moves to the multiplying decoder.
// Where it missed by more than kSkipOne times (its error up to where it gave up, carried on to the
// block's end), the next one, (1, 1), almost never reaches the mark; by more than kSkipTwo
// times, neither does (1, 4). Those searches are skipped: they would cost work and seldom pass.
constexpr int kFirstDual = 1;
constexpr TCost kSkipOne[2] = {5, 4};  // 1.25
constexpr TCost kSkipTwo[2] = {5, 2};  // 2.5

// Whether a / b > c / d, for a and c from 0 to 2^62 and b and d from 1 to 2^31, exactly: the
// products could overflow in the longest blocks.
bool RatioAbove(TCost a, TCost b, TCost c, TCost d) {
  if (a / b != c / d) return a / b > c / d;
  return a % b * d > c % d * b;
}

// The weighting to try after weighting n failed, having missed the mark's error by missed over
// the first missed_at of moves samples.
int NextTry(int n, TCost missed, int missed_at, TCost mark, int moves) {
  if (n != kFirstDual || missed_at <= 0) return n + 1;
  // missed / missed_at * moves against mark times a ratio
  const auto over = [&](const TCost* ratio) {
    return RatioAbove(missed * ratio[1], missed_at, ratio[0] * mark, moves);
  };
  if (over(kSkipTwo)) return n + 3;
  if (over(kSkipOne)) return n + 2;
  return n + 1;
}

// Whether a channel of a block is so quiet, with no edge, that only the last weighting can
// reach the plain encoder's mark: its samples move by less than kQuietJump on average and never by
// kQuietEdge or more, yet it is louder than dither. Such channels (nearly every block of music at
// -40 or -50 dBFS) nearly always fail every weighting before the last, so the search starts
// there: the same bytes wherever they do, as the last weighting's search does not depend on the
// mark, at a fraction of the work (the rare block where an earlier one would have passed changes
// within noise).
constexpr std::int32_t kQuietJump = 5;
constexpr std::int32_t kQuietEdge = 64;
constexpr std::int32_t kDitherPeak = 16;

// frames is 9 or more.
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
  return peak >= kDitherPeak && largest < kQuietEdge &&
         sum < static_cast<std::int64_t>(kQuietJump) * (frames - 1);
}

TCost PlainMultipliedError(const std::int16_t* x, int stride, int frames, int start,
                           TIMADecodeRule rule, TCost* so_far) {
  const auto& differences = rule == TIMADecodeRule::Multiply ? search::kDifferences.Multiplied
                                                             : search::kDifferences.Reference;
  TIMAChannelState state{x[0], start};
  TIMAChannelState multiplied{x[0], start};
  TCost error = 0;
  if (so_far != nullptr) so_far[0] = 0;
  for (int f = 1; f < frames; ++f) {
    const std::int32_t v = x[f * stride];
    const unsigned nibble = NearestNibble(v, state.Predictor, differences[state.StepIndex]);
    const std::int32_t own = DecodeIMANibble(state, nibble, rule);
    const TCost e = v - (rule == TIMADecodeRule::Multiply
                             ? own
                             : DecodeIMANibble(multiplied, nibble, TIMADecodeRule::Multiply));
    error += e * e;
    if (so_far != nullptr && f % kIMASearchCommit == 0) so_far[f / kIMASearchCommit] = error;
  }
  return error;
}

}  // namespace

void EncodeIMABlock(const TIMABlockLayout& layout, const std::int16_t* samples, std::uint8_t* block,
                    TIMAEncoderScratch& scratch) {
  const int frames = layout.FramesPerBlock;
  const int channels = layout.Channels;
  scratch.Nibbles.resize(static_cast<std::size_t>(frames));
  std::uint8_t* nibbles = scratch.Nibbles.data();
  for (int c = 0; c < channels; ++c) {
    const std::int16_t* x = samples + c;
    int start = 0;
    TPlainMark mark;
    constexpr int kLastTry = static_cast<int>(std::size(kTries)) - 1;
    const bool hopeless = SmallStepsOnly(x, channels, frames);
    if (hopeless) mark.Known = true;  // no mark to reach: the last weighting is kept anyway
    // the same for every weighting
    const std::uint8_t* reserve_top = ReserveTops(x, channels, frames - 1, scratch.ReserveTop);
    for (int n = hopeless ? kLastTry : 0; n <= kLastTry;) {
      mark.MayGiveUp = n < kLastTry;
      start = SearchChannel(x, channels, frames, kTries[n], reserve_top, mark, scratch, nibbles);
      if (start >= 0) {
        mark.Missed = ChannelErrors(x, channels, frames, start, nibbles).Multiplied;
        mark.MissedAt = frames - 1;
        if (mark.Missed <= mark.Error) break;
      }
      n = NextTry(n, mark.Missed, mark.MissedAt, mark.Error, frames - 1);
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
