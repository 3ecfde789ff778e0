// Endless synthetic sources: 16-bit mono at 44100 Hz, length 0.
#pragma once

#include "audiere_abi.h"

namespace adr_impl {

adr::SampleSource* CreateTone(double frequency);
adr::SampleSource* CreateSquareWave(double frequency);
adr::SampleSource* CreateWhiteNoise();
adr::SampleSource* CreatePinkNoise();

}  // namespace adr_impl
