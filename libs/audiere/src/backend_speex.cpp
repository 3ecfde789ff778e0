#include "backends.h"

namespace adr_impl {

adr::SampleSource* OpenSpeexSource(std::unique_ptr<TByteStream>&) {
  return nullptr;
}

}  // namespace adr_impl
