/*
 * Maps numbers to shared records under one mutex; a lookup returns an owning copy, so removal does
 * not free a record still in use.
 */
#include "ima_handle_table.h"

#include <new>

namespace imamgr {

std::int32_t TIMAHandleTable::Add(std::shared_ptr<TIMAManager> manager) {
  std::lock_guard<std::mutex> guard(Lock);
  // Without a free number, the loop below would never end.
  if (Live.size() >= static_cast<std::size_t>(Last)) return IMA_HANDLER_OUT_OF_MEMORY;
  while (Live.count(Next) != 0) Next = After(Next);
  const std::int32_t handle = Next;
  try {
    Live.emplace(handle, std::move(manager));
  } catch (const std::bad_alloc&) {
    return IMA_HANDLER_OUT_OF_MEMORY;
  }
  // Advanced only after a successful insert; with Last 3, handle 3 is followed by 1.
  Next = After(handle);
  return handle;
}

std::shared_ptr<TIMAManager> TIMAHandleTable::Find(std::int32_t handle) {
  std::lock_guard<std::mutex> guard(Lock);
  const auto it = Live.find(handle);
  return it == Live.end() ? nullptr : it->second;
}

bool TIMAHandleTable::Remove(std::int32_t handle) {
  std::shared_ptr<TIMAManager> doomed;  // freed after the table is unlocked
  // Must stay declared after doomed: locals are destroyed in reverse order, so the mutex is
  // released first.
  std::lock_guard<std::mutex> guard(Lock);
  const auto it = Live.find(handle);
  if (it == Live.end()) return false;
  doomed = std::move(it->second);
  Live.erase(it);
  return true;
}

TIMAHandleTable& IMAHandles() {
  static TIMAHandleTable table;
  return table;
}

}  // namespace imamgr
