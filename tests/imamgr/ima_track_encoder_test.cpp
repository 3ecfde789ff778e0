// Encoding whole tracks on threads: the output does not depend on their number, and a partial
// last block is padded with silence.
#include "ima_track_encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "ima_search_step.h"
#include "ima_test_signals.h"
#include "ima_usable_cores.h"

#if defined(__GLIBC__)
#include <pthread.h>
#endif

namespace {

using ima_test::Layout;
using ima_test::TSignal;

std::vector<std::uint8_t> EncodeWith(const imamgr::TIMABlockLayout& layout,
                                     const std::vector<std::int16_t>& input, int threads) {
  std::vector<std::uint8_t> out(imamgr::BlocksForSamples(layout, input.size()) *
                                static_cast<std::size_t>(layout.BlockBytes));
  EXPECT_TRUE(imamgr::EncodeIMATrack(layout, input.data(), input.size(), out.data(), threads));
  return out;
}

TEST(IMATrackEncoder, OutputIsTheSameWhateverTheThreadCount) {
  const auto layout = Layout(2048, 2);
  // A partial last block too, so that padding is shared out like any other block; the quiet
  // signal takes the searches that weigh both decoder families.
  for (const TSignal kind : {TSignal::Music, TSignal::QuietMusic}) {
    const auto input =
        ima_test::MakeSignal({"music", kind, 250, 44100}, 7 * layout.FramesPerBlock + 100, 2);
    const auto one = EncodeWith(layout, input, 1);
    for (int threads : {2, 5, 16}) EXPECT_EQ(EncodeWith(layout, input, threads), one) << threads;
  }
}

// Threads the system cannot start (too many of them, no memory for their stacks): the ones that
// started and the calling thread share the blocks, and the bytes are the same. Every new thread
// here asks for a stack larger than the address space, so none starts (glibc's default thread
// attributes).
#if defined(__GLIBC__)
TEST(IMATrackEncoder, HelpersThatCannotStartLeaveTheBlocksToTheCaller) {
  const auto layout = Layout(2048, 2);
  const auto input = ima_test::MakeSignal({"music", TSignal::Music, 250, 44100},
                                          5 * layout.FramesPerBlock + 100, 2);
  const auto one = EncodeWith(layout, input, 1);
  pthread_attr_t saved;
  ASSERT_EQ(pthread_getattr_default_np(&saved), 0);
  pthread_attr_t huge;
  ASSERT_EQ(pthread_attr_init(&huge), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&huge, std::size_t{1} << 62), 0);
  ASSERT_EQ(pthread_setattr_default_np(&huge), 0);
  bool refused = false;
  try {
    std::thread([] {}).join();
  } catch (const std::system_error&) {
    refused = true;
  }
  const auto starved = EncodeWith(layout, input, 4);
  EXPECT_EQ(pthread_setattr_default_np(&saved), 0);
  pthread_attr_destroy(&huge);
  pthread_attr_destroy(&saved);
  ASSERT_TRUE(refused) << "a thread started";
  EXPECT_EQ(starved, one);
}
#endif

TEST(IMATrackEncoder, PartialLastBlockIsPaddedWithSilence) {
  const auto layout = Layout(2048, 2);
  const auto input = ima_test::MakeSignal({"sine", TSignal::Sine, 440, 44100}, 3000, 2);
  const auto blocks = EncodeWith(layout, input, 3);
  ASSERT_EQ(blocks.size(), 2u * 2048);
  std::vector<std::int16_t> padded = input;
  padded.resize(2 * static_cast<std::size_t>(layout.SamplesPerBlock()), 0);
  std::vector<std::uint8_t> expected(2 * 2048);
  imamgr::TIMAEncoderScratch scratch;
  for (int b = 0; b < 2; ++b) {
    imamgr::EncodeIMABlock(layout, padded.data() + b * layout.SamplesPerBlock(),
                           expected.data() + b * 2048, scratch);
  }
  EXPECT_EQ(blocks, expected);
}

// Sets XAPACK_IMA_THREADS; an empty value counts as unset. putenv keeps the text it is given,
// and it is the one call both systems' C libraries offer.
void SetThreadsKnob(const char* value) {
  static char setting[64];
  std::snprintf(setting, sizeof setting, "XAPACK_IMA_THREADS=%s", value);
  ASSERT_EQ(putenv(setting), 0);
}

TEST(IMATrackEncoder, ThreadCountFollowsTheKnobAndTheMemoryAllowance) {
  const auto layout = Layout(2048, 2);
  const std::size_t per_thread = imamgr::EncoderThreadBytes(layout);
  // Samples whose twelfth, with the fixed budget, holds the padded last block and the scratch of
  // exactly 3 threads more than the fixed budget alone pays for.
  const std::size_t fixed = (imamgr::kFixedThreadBudget - 2 * 4082) / per_thread;
  const std::size_t three_more = (fixed + 3) * per_thread + 2 * 4082 - imamgr::kFixedThreadBudget;
  const std::size_t samples = (three_more * 12 + 1) / 2;
  SetThreadsKnob("");
  const int cores = imamgr::UsableCores();
  const auto expect = [&](std::size_t threads) {
    return std::min<int>(cores, static_cast<int>(threads));
  };
  EXPECT_EQ(imamgr::EncoderThreadCount(layout, samples), expect(fixed + 3));
  EXPECT_EQ(imamgr::EncoderThreadCount(layout, samples - 24), expect(fixed + 2));
  // A 2 s stereo clip at 44.1 kHz: 44 blocks, and every core up to the fixed budget's share.
  EXPECT_GE(imamgr::EncoderThreadCount(layout, 176400), expect(std::min<std::size_t>(44, fixed)))
      << "a short clip is not left on one thread";
  EXPECT_EQ(imamgr::EncoderThreadCount(layout, 4082), 1) << "never more than the blocks";
  EXPECT_EQ(imamgr::EncoderThreadCount(layout, 0), 1);
  SetThreadsKnob("5");
  EXPECT_EQ(imamgr::EncoderThreadCount(layout, 4082 * 100), 5);
  EXPECT_EQ(imamgr::EncoderThreadCount(layout, 4082 * 2), 2) << "never more than the blocks";
  SetThreadsKnob("zero");
  testing::internal::CaptureStderr();
  EXPECT_EQ(imamgr::EncoderThreadCount(layout, samples), expect(fixed + 3))
      << "an unreadable knob is ignored";
  EXPECT_EQ(imamgr::EncoderThreadCount(layout, samples), expect(fixed + 3));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Warning: XAPACK_IMA_THREADS=\"zero\" is not a positive number; it is ignored.\n")
      << "said once, in one line";
  SetThreadsKnob("");
}

TEST(IMATrackEncoder, ThreadsKnobIsAPositiveNumberOrIgnored) {
  using imamgr::TThreadsKnob;
  const struct {
    const char* Text;
    TThreadsKnob Read;
    int Threads;
  } cases[] = {
      {nullptr, TThreadsKnob::Unset, 0},      {"", TThreadsKnob::Unset, 0},
      {"1", TThreadsKnob::Threads, 1},        {"12", TThreadsKnob::Threads, 12},
      {"100000", TThreadsKnob::Threads, 256}, {"0", TThreadsKnob::NotANumber, 0},
      {"-3", TThreadsKnob::NotANumber, 0},    {"4x", TThreadsKnob::NotANumber, 0},
      {" 4 ", TThreadsKnob::NotANumber, 0},   {"four", TThreadsKnob::NotANumber, 0},
      {"2.5", TThreadsKnob::NotANumber, 0},   {"-", TThreadsKnob::NotANumber, 0},
  };
  for (const auto& c : cases) {
    int threads = -1;
    EXPECT_EQ(imamgr::ReadThreadsKnob(c.Text, threads), c.Read) << (c.Text ? c.Text : "unset");
    EXPECT_EQ(threads, c.Threads) << (c.Text ? c.Text : "unset");
  }
}

}  // namespace

namespace {

TEST(IMATrackEncoder, TheThreadsKnobsWarningShowsItsTextShortAndPrintable) {
  const std::string forty(40, 'x');
  const struct {
    std::string Text;
    std::string Shown;
  } cases[] = {
      {"zero", "zero"},
      {"tab\there\x7f", "tab?here?"},
      {forty, forty},
      {forty + "y", forty + "..."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(imamgr::ThreadsKnobWarning(c.Text.c_str()),
              "Warning: XAPACK_IMA_THREADS=\"" + c.Shown +
                  "\" is not a positive number; it is ignored.\n")
        << c.Text;
  }
}

// XAPACK_IMA_KERNEL names a kernel that runs where the processor has it, and the fastest one
// the processor has otherwise.
TEST(IMATrackEncoder, TheKernelKnobAsksOnlyForWhatTheProcessorRuns) {
  using imamgr::TIMAProcessorFeatures;
  using imamgr::TIMASearchKernel;
  const TIMAProcessorFeatures none{};
  const TIMAProcessorFeatures avx2{true, false, false, true};
  const TIMAProcessorFeatures all{true, true, true, true};
  const struct {
    const char* Text;
    const TIMAProcessorFeatures& Processor;
    TIMASearchKernel Kernel;  // on a build with the x86 kernels
  } cases[] = {
      {nullptr, all, TIMASearchKernel::AVX512},   {"portable", all, TIMASearchKernel::Portable},
      {"avx2", all, TIMASearchKernel::AVX2},      {"avx512", avx2, TIMASearchKernel::AVX2},
      {"avx2", none, TIMASearchKernel::Portable}, {"AVX2", all, TIMASearchKernel::AVX512},
      {"", avx2, TIMASearchKernel::AVX2},
  };
  const bool x86 = imamgr::search::AVX2SearchStep(false) != nullptr;
  for (const auto& c : cases) {
    EXPECT_EQ(imamgr::KernelOfKnob(c.Text, c.Processor),
              x86 ? c.Kernel : TIMASearchKernel::Portable)
        << (c.Text ? c.Text : "unset");
  }
}

}  // namespace
