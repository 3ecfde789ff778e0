#include "backends.h"

namespace adr_impl {

adr::SampleSource* OpenMpg123Source(std::unique_ptr<TByteStream>&) {
  return nullptr;
}

}  // namespace adr_impl
