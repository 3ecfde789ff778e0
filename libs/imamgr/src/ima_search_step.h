// One sample of the search encoder, in three builds of the same procedure: a portable one, and
// two whose move kernel uses AVX2 or AVX-512 where the processor has it. All give the same states
// bit for bit.
#pragma once

#include <cstdint>

#include "ima_search_state.h"

namespace imamgr::search {

// One sample of the search: from cur (with live paths at the indices live lists) to next for
// target sample x. The indices that stale lists are the only ones of next that may hold live
// paths before the step; then live lists the indices of next with live paths and stale those of
// cur, so that the two swap with the states. row receives, for every live state, the move that
// reached it (see kCodeRow). reserve_top is the highest step index that may need a reserve path.
// dual says whether both decoders' predictors are followed; without it only the reference
// decoder counts.
using TSearchStepFunction = void (*)(const TSearchStep& cur, TLiveIndices& live,
                                     const TSearchStep& next, TLiveIndices& stale, std::int32_t x,
                                     int reserve_top, std::uint8_t* row);

TSearchStepFunction PortableSearchStep(bool dual);
// nullptr where this build has no x86 kernels.
TSearchStepFunction AVX2SearchStep(bool dual);
TSearchStepFunction AVX512SearchStep(bool dual);

// The step of the kernel given, or the portable one where that kernel is not available (on this
// processor, or on the one given).
TSearchStepFunction SearchStepOf(TIMASearchKernel kernel, bool dual);
TSearchStepFunction SearchStepOf(TIMASearchKernel kernel, bool dual,
                                 const TIMAProcessorFeatures& processor);

}  // namespace imamgr::search
