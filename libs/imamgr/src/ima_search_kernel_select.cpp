// Which move kernel the search can run: the AVX-512 or the AVX2 one where this build has them and
// the processor runs them. The kernels give the same bytes, so the choice is one of speed only.
#include "ima_block_codec.h"
#include "ima_search_step.h"

namespace imamgr {
namespace {

bool ProcessorRuns(TIMASearchKernel kernel) {
#if defined(IMAMGR_X86_KERNELS)
  // These also ask whether the system saves the registers the kernel uses.
  static const bool avx2 = __builtin_cpu_supports("avx2") != 0;
  static const bool avx512 = avx2 && __builtin_cpu_supports("avx512f") != 0 &&
                             __builtin_cpu_supports("avx512vl") != 0 &&
                             __builtin_cpu_supports("popcnt") != 0;
  switch (kernel) {
    case TIMASearchKernel::Portable:
      return true;
    case TIMASearchKernel::AVX2:
      return avx2;
    case TIMASearchKernel::AVX512:
      return avx512;
  }
  return false;
#else
  return kernel == TIMASearchKernel::Portable;
#endif
}

}  // namespace

bool IMASearchKernelAvailable(TIMASearchKernel kernel) {
  return ProcessorRuns(kernel);
}

TIMASearchKernel FastestIMASearchKernel() {
  for (const TIMASearchKernel kernel : {TIMASearchKernel::AVX512, TIMASearchKernel::AVX2}) {
    if (ProcessorRuns(kernel)) return kernel;
  }
  return TIMASearchKernel::Portable;
}

namespace search {

#if !defined(IMAMGR_X86_KERNELS)
TSearchStepFunction AVX2SearchStep(bool) {
  return nullptr;
}
TSearchStepFunction AVX512SearchStep(bool) {
  return nullptr;
}
#endif

TSearchStepFunction SearchStepOf(TIMASearchKernel kernel, bool dual) {
  if (!ProcessorRuns(kernel)) return PortableSearchStep(dual);
  switch (kernel) {
    case TIMASearchKernel::AVX512:
      return AVX512SearchStep(dual);
    case TIMASearchKernel::AVX2:
      return AVX2SearchStep(dual);
    case TIMASearchKernel::Portable:
      break;
  }
  return PortableSearchStep(dual);
}

}  // namespace search
}  // namespace imamgr
