// The IMA ADPCM block codec: encode one block, decode one block, on plain arrays. No handles, no
// I/O and no global state, so every block can be worked on by any thread.
//
// Block layout (Microsoft IMA ADPCM, WAVE format tag 0x0011): for each channel a 4-byte header
// (first sample as int16 little-endian, step index 0..88, a zero byte), then 4-byte words that
// alternate between the channels, each holding 8 nibbles of one channel, low nibble first. The
// header sample is the block's first frame, so a block holds 1 + 8 * words-per-channel frames.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace imamgr {

inline constexpr int kIMAStepCount = 89;
inline constexpr int kIMAMaxChannels = 8;
// The WAVE format's block align is 16 bits wide; larger blocks would not be IMA ADPCM files.
inline constexpr int kIMAMaxBlockBytes = 65535;

// The shape of one block; made only by MakeIMABlockLayout, so its fields always agree.
struct TIMABlockLayout {
  int BlockBytes = 0;      // bytes in one compressed block
  int Channels = 0;        // interleaved channels
  int FramesPerBlock = 0;  // frames (one sample per channel) in one block
  int SamplesPerBlock() const { return FramesPerBlock * Channels; }
};

// A layout for blocks of block_bytes bytes and channels channels: false when the block cannot
// hold the headers plus at least one whole 4-byte word per channel, is larger than
// kIMAMaxBlockBytes, or the channel count is outside 1..kIMAMaxChannels.
bool MakeIMABlockLayout(std::int32_t block_bytes, std::int32_t channels, TIMABlockLayout& layout);

// The two families of IMA ADPCM decoders. ShiftAdd is the reference reconstruction that the
// Microsoft codec and libsndfile use: the difference is step >> 3, plus step, step >> 1 and
// step >> 2 for the nibble's bits 2, 1 and 0. Multiply is what ffmpeg (and the players built on
// it) and sox use: ((2 * magnitude + 1) * step) >> 3, up to 2 more at small steps.
enum class TIMADecodeRule { ShiftAdd, Multiply };

// The decoder's state for one channel, and its one step.
struct TIMAChannelState {
  std::int32_t Predictor = 0;  // last output sample, -32768..32767
  std::int32_t StepIndex = 0;  // 0..88
};
std::int16_t DecodeIMANibble(TIMAChannelState& state, unsigned nibble,
                             TIMADecodeRule rule = TIMADecodeRule::ShiftAdd);

// Decodes one block of layout.BlockBytes bytes into layout.SamplesPerBlock() interleaved
// samples. A header step index above 88 is read as 88.
void DecodeIMABlock(const TIMABlockLayout& layout, const std::uint8_t* block, std::int16_t* samples,
                    TIMADecodeRule rule = TIMADecodeRule::ShiftAdd);

// The search keeps this many paths per step index; more finds better paths, slowly.
inline constexpr int kIMASearchSurvivors = 4;
// Samples between the search's commits: every this many samples it settles on the best path's
// ancestor of this many samples ago and drops the paths that do not descend from it, so that it
// need record only the last 2 * kIMASearchCommit samples' moves. 48 gave up a little quality
// for no less work; more than 64 gains little more and costs a little.
inline constexpr int kIMASearchCommit = 64;

// The search's move kernel: they give the same bytes, at different speeds. AVX2 and AVX512
// (AVX-512 F and VL) exist only where this build has them (x86, 64- and 32-bit) and the processor
// runs them.
enum class TIMASearchKernel { Portable, AVX2, AVX512 };
bool IMASearchKernelAvailable(TIMASearchKernel kernel);
// AVX512 where available, else AVX2 where available, else Portable.
TIMASearchKernel FastestIMASearchKernel();

// What the x86 kernels ask of a processor (and of its system, which must save their registers).
struct TIMAProcessorFeatures {
  bool AVX2 = false;
  bool AVX512F = false;
  bool AVX512VL = false;
  bool POPCNT = false;
};
// This processor's, asked once.
const TIMAProcessorFeatures& ThisIMAProcessor();
// The same two questions for a processor with the given features; the ones above ask them of
// ThisIMAProcessor().
bool IMASearchKernelAvailable(TIMASearchKernel kernel, const TIMAProcessorFeatures& processor);
TIMASearchKernel FastestIMASearchKernel(const TIMAProcessorFeatures& processor);

// Search states (step indices times survivors) and the bytes of one sample's recorded moves.
std::size_t IMASearchStates();
std::size_t IMASearchCodeRow();

// Working memory of the search encoder; one per thread, reused for every block: two samples'
// states, and the moves of the last 2 * kIMASearchCommit samples, about 60 KB.
struct TIMAEncoderScratch {
  std::vector<std::int64_t> Cost;        // squared error so far, per state
  std::vector<std::uint64_t> Move;       // per state: both decoders' predictors, the last move and
                                         // the state's ancestor at the last commit
  std::vector<std::uint8_t> Codes;       // per sample: each state's move
  std::vector<std::uint8_t> Nibbles;     // the chosen nibble of each frame after the first
  std::vector<std::uint8_t> ReserveTop;  // per frame: the highest step index that needs reserves,
                                         // and two rows to find it
  std::vector<std::int64_t> MarkSoFar;   // the plain encoder's error up to each commit
  // The kernel the search runs; one that is not available runs as Portable.
  TIMASearchKernel Kernel = FastestIMASearchKernel();
};

// Encodes layout.SamplesPerBlock() interleaved samples into one block. Each channel's header
// holds its first sample exactly and the step index that the search found best; the nibbles
// minimise the squared error of what the reference decoder reconstructs, as long as the
// multiplying decoders then do at least as well as with their own plain encoder (on a loud
// channel, within twice its squared error), and otherwise the error of both decoders, the
// multiplying one weighted more (see kTries in the source).
void EncodeIMABlock(const TIMABlockLayout& layout, const std::int16_t* samples, std::uint8_t* block,
                    TIMAEncoderScratch& scratch);

// The classic encoder, nearest nibble per sample as the decoder family rule reconstructs it,
// from a fixed starting step index: the baseline the search is measured against.
void EncodeIMABlockGreedy(const TIMABlockLayout& layout, const std::int16_t* samples,
                          std::uint8_t* block, int start_step_index = 0,
                          TIMADecodeRule rule = TIMADecodeRule::ShiftAdd);

}  // namespace imamgr
