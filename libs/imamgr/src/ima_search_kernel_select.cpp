// Which move kernel the search can run: the AVX2 one where this build has it and the processor
// runs it. The kernels give the same bytes, so the choice is one of speed only.
#include "ima_block_codec.h"
#include "ima_search_step.h"

namespace imamgr {
namespace {

bool ProcessorRunsAVX2() {
#if defined(IMAMGR_AVX2_KERNEL)
  static const bool runs = __builtin_cpu_supports("avx2") != 0;
  return runs;
#else
  return false;
#endif
}

}  // namespace

bool IMASearchKernelAvailable(TIMASearchKernel kernel) {
  return kernel == TIMASearchKernel::Portable || ProcessorRunsAVX2();
}

TIMASearchKernel FastestIMASearchKernel() {
  return ProcessorRunsAVX2() ? TIMASearchKernel::AVX2 : TIMASearchKernel::Portable;
}

namespace search {

#if !defined(IMAMGR_AVX2_KERNEL)
TSearchStepFunction AVX2SearchStep(bool) {
  return nullptr;
}
#endif

TSearchStepFunction SearchStepOf(TIMASearchKernel kernel, bool dual) {
  if (kernel == TIMASearchKernel::AVX2 && ProcessorRunsAVX2()) return AVX2SearchStep(dual);
  return PortableSearchStep(dual);
}

}  // namespace search
}  // namespace imamgr
