// The search kernel chosen for a processor: the fastest one it has every feature of, and never
// one it lacks a feature of, whatever the kernel asked for (it would stop on an illegal
// instruction). This machine has one set of features; the others are given here.
#include <gtest/gtest.h>

#include "ima_block_codec.h"
#include "ima_search_step.h"

namespace {

using imamgr::TIMAProcessorFeatures;
using imamgr::TIMASearchKernel;

TEST(IMAKernelChoice, TheFastestKernelTheProcessorHasEveryFeatureOf) {
  namespace search = imamgr::search;
  // Where this build has no x86 kernels, every processor gets the portable one.
  const bool x86 = search::AVX2SearchStep(false) != nullptr;
  const struct {
    const char* Name;
    TIMAProcessorFeatures Features;  // AVX2, AVX-512 F, AVX-512 VL, POPCNT
    TIMASearchKernel Fastest;
  } cases[] = {
      {"none", {false, false, false, false}, TIMASearchKernel::Portable},
      {"AVX2", {true, false, false, true}, TIMASearchKernel::AVX2},
      {"AVX-512 F without VL", {true, true, false, true}, TIMASearchKernel::AVX2},
      {"AVX-512 without POPCNT", {true, true, true, false}, TIMASearchKernel::AVX2},
      {"AVX-512 without AVX2", {false, true, true, true}, TIMASearchKernel::Portable},
      {"AVX-512 F and VL", {true, true, true, true}, TIMASearchKernel::AVX512},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const TIMASearchKernel fastest = x86 ? c.Fastest : TIMASearchKernel::Portable;
    EXPECT_EQ(imamgr::FastestIMASearchKernel(c.Features), fastest);
    for (const bool dual : {false, true}) {
      const struct {
        TIMASearchKernel Kernel;
        search::TSearchStepFunction Step;
      } kernels[] = {{TIMASearchKernel::Portable, search::PortableSearchStep(dual)},
                     {TIMASearchKernel::AVX2, search::AVX2SearchStep(dual)},
                     {TIMASearchKernel::AVX512, search::AVX512SearchStep(dual)}};
      for (const auto& k : kernels) {
        // the kernels are ordered from the slowest, and each needs the features of those before
        const bool runs = k.Kernel <= fastest;
        EXPECT_EQ(imamgr::IMASearchKernelAvailable(k.Kernel, c.Features), runs)
            << static_cast<int>(k.Kernel);
        EXPECT_EQ(search::SearchStepOf(k.Kernel, dual, c.Features),
                  runs ? k.Step : search::PortableSearchStep(dual))
            << static_cast<int>(k.Kernel) << (dual ? ", both decoders" : "");
      }
    }
  }
  // This processor's own choice is the same question asked of its features.
  EXPECT_EQ(imamgr::FastestIMASearchKernel(),
            imamgr::FastestIMASearchKernel(imamgr::ThisIMAProcessor()));
}

}  // namespace
