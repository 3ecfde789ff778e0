#include "backends.h"

namespace adr_impl {

adr::SampleSource* OpenVorbisfileSource(std::unique_ptr<TByteStream>&) {
  return nullptr;
}

}  // namespace adr_impl
