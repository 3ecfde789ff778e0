/*
 * Decides whether a run may write to the XA name, by comparing it with the inputs and then looking
 * at the first four bytes of what is already there.
 */
#include "control/xa_name_check.h"

#include <cstdint>

#include "common/byte_order.h"
#include "common/console.h"
#include "platform/platform.h"
#include "xa/xa_header.h"

namespace {

bool StartsWithMagic(const std::string& bytes, std::uint32_t magic) {
  // Fewer than four bytes cannot hold a magic, and reading them as one would run past the end.
  if (bytes.size() < 4) return false;
  return ReadLittleEndian32(reinterpret_cast<const std::uint8_t*>(bytes.data())) == magic;
}

// Only a file whose first bytes show either magic is taken for an XA file; one that cannot be
// read cannot show it.
bool MayBeReplaced(const std::string& xa_path) {
  const platform::TFileStart start = platform::ReadFileStart(xa_path, 4);
  if (!start.IsRegular || start.Size == 0) return true;
  return start.Readable && (StartsWithMagic(start.Bytes, kXAMagicDefault) ||
                            StartsWithMagic(start.Bytes, kXAMagicParallel));
}

}  // namespace

bool CheckXAName(const std::string& xa_path, const std::string& input0_path,
                 const std::string& input1_path) {
  // This test comes first because an input that is empty or itself starts with an XA magic would
  // pass the second one.
  if (platform::SameFile(xa_path, input0_path) ||
      (!input1_path.empty() && platform::SameFile(xa_path, input1_path))) {
    WriteLine(FormatMessage("Error: \"%s\" is an input of this run; it is not overwritten.",
                            xa_path.c_str()));
    return false;
  }
  if (!MayBeReplaced(xa_path)) {
    WriteLine(
        FormatMessage("Error: \"%s\" is not an XA file; it is not replaced.", xa_path.c_str()));
    return false;
  }
  return true;
}
