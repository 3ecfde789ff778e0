// The x86 move kernel built for AVX-512 F and VL (-mavx512f -mavx512vl, with POPCNT), run only
// where the processor has them and the system saves their registers.
// GCC 12's AVX-512 headers leave the unused lanes of some intrinsics undefined, which its
// maybe-uninitialized check reports in the code that inlines them (GCC 13 no longer does).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include "ima_search_kernel_x86.h"

namespace imamgr::search {

TSearchStepFunction AVX512SearchStep(bool dual) {
  return dual ? &SearchStep<true, TX86Kernel> : &SearchStep<false, TX86Kernel>;
}

}  // namespace imamgr::search
