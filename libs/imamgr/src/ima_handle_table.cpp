#include "ima_handle_table.h"

#include <limits>
#include <map>
#include <new>

#include "imamgr_abi.h"

namespace imamgr {
namespace {

struct THandleTable {
  std::mutex Lock;
  std::map<std::int32_t, std::shared_ptr<TIMAManager>> Live;
  // Handles are not reused until the counter wraps, so a stale handle does not reach a newer
  // record.
  std::int32_t Next = 1;
};

THandleTable& Table() {
  static THandleTable table;
  return table;
}

}  // namespace

std::int32_t AddManager(std::shared_ptr<TIMAManager> manager) {
  THandleTable& table = Table();
  std::lock_guard<std::mutex> guard(table.Lock);
  if (table.Live.size() >= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max() - 1)) {
    return IMA_HANDLER_OUT_OF_MEMORY;
  }
  while (table.Live.count(table.Next) != 0) {
    table.Next = table.Next == std::numeric_limits<std::int32_t>::max() ? 1 : table.Next + 1;
  }
  const std::int32_t handle = table.Next;
  try {
    table.Live.emplace(handle, std::move(manager));
  } catch (const std::bad_alloc&) {
    return IMA_HANDLER_OUT_OF_MEMORY;
  }
  table.Next = handle == std::numeric_limits<std::int32_t>::max() ? 1 : handle + 1;
  return handle;
}

std::shared_ptr<TIMAManager> FindManager(std::int32_t handle) {
  THandleTable& table = Table();
  std::lock_guard<std::mutex> guard(table.Lock);
  const auto it = table.Live.find(handle);
  return it == table.Live.end() ? nullptr : it->second;
}

bool RemoveManager(std::int32_t handle) {
  std::shared_ptr<TIMAManager> doomed;  // freed after the table is unlocked
  THandleTable& table = Table();
  std::lock_guard<std::mutex> guard(table.Lock);
  const auto it = table.Live.find(handle);
  if (it == table.Live.end()) return false;
  doomed = std::move(it->second);
  table.Live.erase(it);
  return true;
}

}  // namespace imamgr
