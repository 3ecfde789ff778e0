// A source that plays an inner source and jumps back at its loop points.
#pragma once

#include "audiere_abi.h"

namespace adr_impl {

// Null for a null source; otherwise the new source holds a reference to the inner one.
adr::LoopPointSource* CreateLoopPointSource(adr::SampleSource* source);

// The source a loop-point source plays, or null when source is none of them.
adr::SampleSource* LoopPointInner(adr::SampleSource* source);

}  // namespace adr_impl
