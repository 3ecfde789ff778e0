// The block codec: the layout rule, the reference decoder on blocks made by hand, and the search
// encoder's round trips.
#include "ima_block_codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <vector>

#include "ima_test_signals.h"

namespace {

using ima_test::Layout;

TEST(IMABlockLayout, FramesFollowFromBlockSizeAndChannels) {
  struct TCase {
    int Bytes, Channels;
    bool Valid;
    int Frames;
  };
  const TCase cases[] = {{2048, 2, true, 2041},    {2048, 1, true, 4089}, {1024, 2, true, 1017},
                         {8, 1, true, 9},          {16, 2, true, 9},      {32, 4, true, 9},
                         {4, 1, false, 0},         {12, 2, false, 0},     {2050, 2, false, 0},
                         {2047, 1, false, 0},      {0, 1, false, 0},      {-8, 1, false, 0},
                         {65528, 1, true, 131049}, {65540, 1, false, 0},  {0x7ffffffc, 1, false, 0},
                         {2048, 0, false, 0},      {2048, 9, false, 0},   {2048, -2, false, 0}};
  for (const TCase& c : cases) {
    imamgr::TIMABlockLayout layout;
    EXPECT_EQ(imamgr::MakeIMABlockLayout(c.Bytes, c.Channels, layout), c.Valid)
        << c.Bytes << " bytes, " << c.Channels << " channels";
    if (c.Valid) {
      EXPECT_EQ(layout.FramesPerBlock, c.Frames);
    }
  }
}

struct THandBlock {
  const char* Name;
  int Channels;
  std::vector<std::uint8_t> Block;
  std::vector<std::int16_t> Expected;  // interleaved
};

TEST(IMABlockDecoder, HandMadeBlocksGiveReferenceValues) {
  const THandBlock blocks[] = {
      // Nibble 7 from step index 0: the step climbs by 8 indices a sample.
      {"rising steps",
       1,
       {0xe8, 0x03, 0, 0, 0x77, 0x77, 0x77, 0x77},
       {1000, 1011, 1041, 1104, 1240, 1533, 2164, 3521, 6431}},
      // At the top step both clamps act: the predictor at the 16-bit limits, the index at 88.
      {"clamps",
       1,
       {0x00, 0x7d, 88, 0, 0xf7, 0x80, 0xff, 0x00},
       {32000, 32767, -28669, -24574, -28298, -32768, -32768, -28673, -24949}},
      // A header step index above 88 reads as 88.
      {"header index above 88",
       1,
       {0x00, 0x00, 200, 0, 0x00, 0x00, 0x00, 0x00},
       {0, 4095, 7819, 11204, 14281, 17079, 19622, 21934, 24036}},
      // Stereo: headers, then one word per channel in turn.
      {"stereo words alternate",
       2,
       {0x00, 0x00, 0, 0, 0xff, 0xff, 0, 0, 0x11, 0x11, 0x11, 0x11, 0x99, 0x99, 0x99, 0x99},
       {0, -1, 1, -2, 2, -3, 3, -4, 4, -5, 5, -6, 6, -7, 7, -8, 8, -9}},
  };
  for (const THandBlock& b : blocks) {
    const auto layout = Layout(static_cast<int>(b.Block.size()), b.Channels);
    std::vector<std::int16_t> out(static_cast<std::size_t>(layout.SamplesPerBlock()));
    imamgr::DecodeIMABlock(layout, b.Block.data(), out.data());
    EXPECT_EQ(out, b.Expected) << b.Name;
  }
}

TEST(IMABlockDecoder, MultiplyingRuleAddsTheUnroundedDifference) {
  // ((2 * magnitude + 1) * step) >> 3: the rising steps above give 13 where the shifts give 11,
  // and 294 where they give 293; the stereo block's magnitude 1 at step 7 gives 2, not 1.
  const THandBlock blocks[] = {
      {"rising steps",
       1,
       {0xe8, 0x03, 0, 0, 0x77, 0x77, 0x77, 0x77},
       {1000, 1013, 1043, 1106, 1242, 1536, 2167, 3524, 6434}},
      {"stereo words alternate",
       2,
       {0x00, 0x00, 0, 0, 0xff, 0xff, 0, 0, 0x11, 0x11, 0x11, 0x11, 0x99, 0x99, 0x99, 0x99},
       {0, -1, 2, -3, 4, -5, 6, -7, 8, -9, 10, -11, 12, -13, 14, -15, 16, -17}},
  };
  for (const THandBlock& b : blocks) {
    const auto layout = Layout(static_cast<int>(b.Block.size()), b.Channels);
    std::vector<std::int16_t> out(static_cast<std::size_t>(layout.SamplesPerBlock()));
    imamgr::DecodeIMABlock(layout, b.Block.data(), out.data(), imamgr::TIMADecodeRule::Multiply);
    EXPECT_EQ(out, b.Expected) << b.Name;
  }
}

// Round trips of whole tracks through the search encoder, at the 2048-byte blocks the tool uses.
struct TRoundTrip {
  ima_test::TSignalShape Signal;
  int Channels;
  double MinSnrDb;   // what the search must reach
  double MinGainDb;  // over the greedy encoder
};

void PrintTo(const TRoundTrip& p, std::ostream* os) {
  *os << p.Signal.Name;
}

class IMARoundTrip : public testing::TestWithParam<TRoundTrip> {};

TEST_P(IMARoundTrip, SearchBeatsGreedyAndKeepsTheHeaderRules) {
  const TRoundTrip& p = GetParam();
  const auto layout = Layout(2048, p.Channels);
  const int blocks = 3;
  const auto input = ima_test::MakeSignal(p.Signal, blocks * layout.FramesPerBlock, p.Channels);
  std::vector<std::uint8_t> searched(static_cast<std::size_t>(blocks) * 2048);
  std::vector<std::uint8_t> greedy(searched.size());
  imamgr::TIMAEncoderScratch scratch;
  for (int b = 0; b < blocks; ++b) {
    const std::int16_t* in = input.data() + b * layout.SamplesPerBlock();
    imamgr::EncodeIMABlock(layout, in, searched.data() + b * 2048, scratch);
    imamgr::EncodeIMABlockGreedy(layout, in, greedy.data() + b * 2048);
    for (int c = 0; c < p.Channels; ++c) {
      const std::uint8_t* h = searched.data() + b * 2048 + 4 * c;
      EXPECT_EQ(static_cast<std::int16_t>(h[0] | (h[1] << 8)), in[c]) << "first sample is exact";
      EXPECT_LE(h[2], 88);
      EXPECT_EQ(h[3], 0);
    }
  }
  const double snr = ima_test::SnrDb(input, ima_test::DecodeAll(layout, searched));
  const double greedy_snr = ima_test::SnrDb(input, ima_test::DecodeAll(layout, greedy));
  EXPECT_GE(snr, p.MinSnrDb) << p.Signal.Name;
  EXPECT_GE(snr, greedy_snr + p.MinGainDb) << p.Signal.Name << " greedy " << greedy_snr;
}

using ima_test::TSignal;
INSTANTIATE_TEST_SUITE_P(
    Signals, IMARoundTrip,
    testing::Values(TRoundTrip{{"sine_100Hz_at_8kHz", TSignal::Sine, 100, 8000}, 2, 43, 3},
                    TRoundTrip{{"sine_1kHz_at_22kHz", TSignal::Sine, 1000, 22050}, 2, 31, 3},
                    TRoundTrip{{"sine_5kHz_at_44kHz", TSignal::Sine, 5000, 44100}, 1, 23, 1},
                    TRoundTrip{{"sine_15kHz_at_48kHz", TSignal::Sine, 15000, 48000}, 2, 14, 0.2},
                    TRoundTrip{{"full_scale_sine", TSignal::FullScaleSine, 440, 44100}, 2, 45, 3},
                    TRoundTrip{
                        {"full_scale_square", TSignal::FullScaleSquare, 1000, 44100}, 2, 25, 10},
                    TRoundTrip{{"noise", TSignal::Noise, 0, 44100}, 2, 15, 1},
                    TRoundTrip{{"clicks", TSignal::Clicks, 0, 44100}, 1, 13, 10},
                    TRoundTrip{{"music_like", TSignal::Music, 330, 44100}, 2, 37, 3}),
    [](const testing::TestParamInfo<TRoundTrip>& info) { return info.param.Signal.Name; });

// Quiet material, where the two decoder families part most: under the multiplying decoders the
// search does at least as well as their own plain encoder, and under the reference decoder it
// keeps well above that plain encoder's result there (which falls apart).
TEST(IMABlockEncoder, QuietSignalHoldsUpUnderBothDecoderFamilies) {
  using imamgr::TIMADecodeRule;
  const auto layout = Layout(2048, 2);
  const int blocks = 4;
  const auto input = ima_test::MakeSignal({"quiet", TSignal::QuietMusic, 330, 44100},
                                          blocks * layout.FramesPerBlock, 2);
  std::vector<std::uint8_t> searched(static_cast<std::size_t>(blocks) * 2048);
  std::vector<std::uint8_t> plain(searched.size());
  imamgr::TIMAEncoderScratch scratch;
  for (int b = 0; b < blocks; ++b) {
    const std::int16_t* in = input.data() + b * layout.SamplesPerBlock();
    imamgr::EncodeIMABlock(layout, in, searched.data() + b * 2048, scratch);
    imamgr::EncodeIMABlockGreedy(layout, in, plain.data() + b * 2048, 0, TIMADecodeRule::Multiply);
  }
  const auto snr = [&](const std::vector<std::uint8_t>& coded, TIMADecodeRule rule) {
    return ima_test::SnrDb(input, ima_test::DecodeAll(layout, coded, rule));
  };
  const double multiplied = snr(searched, TIMADecodeRule::Multiply);
  const double reference = snr(searched, TIMADecodeRule::ShiftAdd);
  EXPECT_GE(multiplied, snr(plain, TIMADecodeRule::Multiply));
  EXPECT_GE(multiplied, 36);                                        // 37.4 when written
  EXPECT_GE(reference, 36);                                         // 38.1
  EXPECT_GE(reference, snr(plain, TIMADecodeRule::ShiftAdd) + 10);  // the plain one: 22.4
}

// The AVX2 search kernel gives the portable kernel's bytes: on loud and quiet material (the
// latter runs the search that follows both decoders), on edges and at the sample clamps, in
// stereo and in odd layouts.
TEST(IMASearchKernels, GiveTheSameBytes) {
  using imamgr::TIMASearchKernel;
  EXPECT_TRUE(imamgr::IMASearchKernelAvailable(TIMASearchKernel::Portable));
  std::vector<TIMASearchKernel> kernels;
  for (const TIMASearchKernel kernel : {TIMASearchKernel::AVX2, TIMASearchKernel::AVX512}) {
    if (imamgr::IMASearchKernelAvailable(kernel)) kernels.push_back(kernel);
  }
  if (kernels.empty()) {
    EXPECT_EQ(imamgr::FastestIMASearchKernel(), TIMASearchKernel::Portable);
    GTEST_SKIP() << "this build or processor has no x86 kernel";
  }
  EXPECT_EQ(imamgr::FastestIMASearchKernel(), kernels.back());
  const auto encode = [](const imamgr::TIMABlockLayout& layout, const std::vector<std::int16_t>& in,
                         TIMASearchKernel kernel) {
    const auto per_block = static_cast<std::size_t>(layout.SamplesPerBlock());
    std::vector<std::uint8_t> out(in.size() / per_block *
                                  static_cast<std::size_t>(layout.BlockBytes));
    imamgr::TIMAEncoderScratch scratch;
    scratch.Kernel = kernel;
    for (std::size_t b = 0; b * per_block < in.size(); ++b) {
      imamgr::EncodeIMABlock(layout, in.data() + b * per_block,
                             out.data() + b * static_cast<std::size_t>(layout.BlockBytes), scratch);
    }
    return out;
  };
  const TSignal kinds[] = {TSignal::Silence,         TSignal::Sine,      TSignal::FullScaleSine,
                           TSignal::FullScaleSquare, TSignal::Noise,     TSignal::Clicks,
                           TSignal::Music,           TSignal::QuietMusic};
  for (const auto& [bytes, channels] : {std::pair{2048, 2}, std::pair{2048, 1}, std::pair{48, 4}}) {
    const auto layout = Layout(bytes, channels);
    for (const TSignal kind : kinds) {
      const auto input =
          ima_test::MakeSignal({"signal", kind, 440, 44100}, 3 * layout.FramesPerBlock, channels);
      const auto portable = encode(layout, input, TIMASearchKernel::Portable);
      for (const TIMASearchKernel kernel : kernels) {
        EXPECT_EQ(encode(layout, input, kernel), portable)
            << "kernel " << static_cast<int>(kernel) << ", signal " << static_cast<int>(kind)
            << ", " << bytes << " bytes, " << channels << " channels";
      }
    }
  }
}

TEST(IMABlockEncoder, SilenceDecodesToExactSilence) {
  const auto layout = Layout(2048, 2);
  const std::vector<std::int16_t> silence(static_cast<std::size_t>(layout.SamplesPerBlock()), 0);
  std::vector<std::uint8_t> block(2048, 0xaa);
  imamgr::TIMAEncoderScratch scratch;
  imamgr::EncodeIMABlock(layout, silence.data(), block.data(), scratch);
  EXPECT_EQ(ima_test::DecodeAll(layout, block), silence);
}

TEST(IMABlockEncoder, OddLayoutsRoundTrip) {
  // Small blocks and more channels than two use the same search; 4 channels of 48-byte blocks
  // and one channel of 8-byte blocks hold 17 and 9 frames. One channel of 28-byte blocks holds
  // 49: its last sample is one of the search's commits (every 48 samples).
  const ima_test::TSignalShape music{"music", TSignal::Music, 500, 44100};
  for (const auto& [bytes, channels] :
       {std::pair{48, 4}, std::pair{8, 1}, std::pair{28, 1}, std::pair{4092, 3}}) {
    const auto layout = Layout(bytes, channels);
    const auto input = ima_test::MakeSignal(music, layout.FramesPerBlock, channels);
    std::vector<std::uint8_t> block(static_cast<std::size_t>(bytes));
    imamgr::TIMAEncoderScratch scratch;
    imamgr::EncodeIMABlock(layout, input.data(), block.data(), scratch);
    EXPECT_GE(ima_test::SnrDb(input, ima_test::DecodeAll(layout, block)), 15)
        << bytes << " bytes, " << channels << " channels";
  }
}

}  // namespace
