// The cores the encoder counts on Windows are those of the process's affinity mask (what
// start /affinity sets), not every core of the machine.
#include <gtest/gtest.h>
#include <windows.h>

#include "ima_usable_cores.h"

namespace {

TEST(IMAUsableCores, FollowTheProcessAffinityMask) {
  const HANDLE self = GetCurrentProcess();
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  ASSERT_NE(GetProcessAffinityMask(self, &process, &system), 0);
  int allowed = 0;
  for (DWORD_PTR rest = process; rest != 0; rest &= rest - 1) ++allowed;
  EXPECT_EQ(imamgr::UsableCores(), allowed);
  if (allowed < 2) GTEST_SKIP() << "the test runs on one core already";
  // the two lowest cores of the mask
  const DWORD_PTR first = process & (~process + 1);
  const DWORD_PTR rest = process & ~first;
  const DWORD_PTR two = first | (rest & (~rest + 1));
  ASSERT_NE(SetProcessAffinityMask(self, two), 0);
  EXPECT_EQ(imamgr::UsableCores(), 2);
  SetProcessAffinityMask(self, process);
}

}  // namespace
