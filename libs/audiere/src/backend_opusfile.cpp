#include "backends.h"

namespace adr_impl {

adr::SampleSource* OpenOpusfileSource(std::unique_ptr<TByteStream>&) {
  return nullptr;
}

}  // namespace adr_impl
