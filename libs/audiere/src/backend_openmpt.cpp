#include "backends.h"

namespace adr_impl {

adr::SampleSource* OpenOpenmptSource(std::unique_ptr<TByteStream>&) {
  return nullptr;
}

}  // namespace adr_impl
