// The x86 move kernel built for AVX2 (-mavx2), run only where the processor has it.
#include "ima_search_kernel_x86.h"

namespace imamgr::search {

TSearchStepFunction AVX2SearchStep(bool dual) {
  return dual ? &SearchStep<true, TX86Kernel> : &SearchStep<false, TX86Kernel>;
}

}  // namespace imamgr::search
