// Which move kernel the search can run: the AVX-512 or the AVX2 one where this build has them and
// the processor runs them. The kernels give the same bytes, so the choice is one of speed only.
#include "ima_block_codec.h"
#include "ima_search_step.h"

namespace imamgr {

const TIMAProcessorFeatures& ThisIMAProcessor() {
#if defined(IMAMGR_X86_KERNELS)
  // These also ask whether the system saves the registers the kernels use.
  static const TIMAProcessorFeatures processor{
      __builtin_cpu_supports("avx2") != 0, __builtin_cpu_supports("avx512f") != 0,
      __builtin_cpu_supports("avx512vl") != 0, __builtin_cpu_supports("popcnt") != 0};
#else
  static const TIMAProcessorFeatures processor;
#endif
  return processor;
}

bool IMASearchKernelAvailable(TIMASearchKernel kernel, const TIMAProcessorFeatures& processor) {
#if defined(IMAMGR_X86_KERNELS)
  const bool avx2 = processor.AVX2;
  const bool avx512 = avx2 && processor.AVX512F && processor.AVX512VL && processor.POPCNT;
  return kernel == TIMASearchKernel::Portable || (kernel == TIMASearchKernel::AVX2 && avx2) ||
         (kernel == TIMASearchKernel::AVX512 && avx512);
#else
  (void)processor;
  return kernel == TIMASearchKernel::Portable;
#endif
}

bool IMASearchKernelAvailable(TIMASearchKernel kernel) {
  return IMASearchKernelAvailable(kernel, ThisIMAProcessor());
}

TIMASearchKernel FastestIMASearchKernel(const TIMAProcessorFeatures& processor) {
  for (const TIMASearchKernel kernel : {TIMASearchKernel::AVX512, TIMASearchKernel::AVX2}) {
    if (IMASearchKernelAvailable(kernel, processor)) return kernel;
  }
  return TIMASearchKernel::Portable;
}

TIMASearchKernel FastestIMASearchKernel() {
  return FastestIMASearchKernel(ThisIMAProcessor());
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

TSearchStepFunction SearchStepOf(TIMASearchKernel kernel, bool dual,
                                 const TIMAProcessorFeatures& processor) {
  if (kernel == TIMASearchKernel::Portable || !IMASearchKernelAvailable(kernel, processor)) {
    return PortableSearchStep(dual);
  }
  return kernel == TIMASearchKernel::AVX512 ? AVX512SearchStep(dual) : AVX2SearchStep(dual);
}

TSearchStepFunction SearchStepOf(TIMASearchKernel kernel, bool dual) {
  return SearchStepOf(kernel, dual, ThisIMAProcessor());
}

}  // namespace search
}  // namespace imamgr
