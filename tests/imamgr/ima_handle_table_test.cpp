// The handle table at its bound: the library's table has every positive 32-bit handle, which no
// test can fill, so these tables have three. Handles are given out in turn, not again before the
// counter wraps past them, and a table whose every handle is live refuses more.
#include "ima_handle_table.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using imamgr::TIMAHandleTable;
using imamgr::TIMAManager;

TEST(IMAHandleTable, HandlesWrapPastTheLiveOnesAndRunOut) {
  TIMAHandleTable table(3);
  const auto add = [&] { return table.Add(std::make_shared<TIMAManager>()); };
  // Each step: a handle to end first (0 for none), and the handle the next record gets.
  const struct {
    std::int32_t Remove;
    std::int32_t Added;
  } steps[] = {
      {0, 1},
      {1, 2},                          // not the released 1: the counter goes on
      {0, 3},                          // the last handle
      {0, 1},                          // wrapped
      {0, IMA_HANDLER_OUT_OF_MEMORY},  // 1, 2 and 3 are live
      {2, 2},                          // the one free handle
      {2, 2},                          // 3 and 1 live: the counter wraps past both
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.Remove);
    if (step.Remove != 0) {
      EXPECT_TRUE(table.Remove(step.Remove));
    }
    EXPECT_EQ(add(), step.Added);
  }
  for (const std::int32_t live : {1, 2, 3}) EXPECT_NE(table.Find(live), nullptr) << live;
  for (const std::int32_t other : {0, -1, 4}) {
    EXPECT_EQ(table.Find(other), nullptr) << other;
    EXPECT_FALSE(table.Remove(other)) << other;
  }
}

// A record that is ended while a caller still holds it stays valid for that caller.
TEST(IMAHandleTable, AnEndedRecordLivesOnWithItsHolder) {
  TIMAHandleTable table(3);
  const std::int32_t handle = table.Add(std::make_shared<TIMAManager>());
  const std::shared_ptr<TIMAManager> held = table.Find(handle);
  ASSERT_NE(held, nullptr);
  EXPECT_TRUE(table.Remove(handle));
  EXPECT_FALSE(table.Remove(handle));
  EXPECT_EQ(table.Find(handle), nullptr);
  EXPECT_EQ(held.use_count(), 1);
}

}  // namespace
