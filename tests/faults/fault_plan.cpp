/*
 * Decides from a plan set by the test which calls and allocations fail. Planned calls sit in a
 * fixed table under a mutex, while allocations use atomics alone and take no lock. A failing call
 * leaves its error in a thread-local, so XapackFaultErrno has to be asked on the same thread.
 */
#include "fault_plan.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <utility>

#include "fault_points.h"

namespace fault_plan {
namespace {

// The seams are asked inside allocations: nothing here allocates.
struct TCallPlan {
  // An empty name marks a free slot.
  char What[32] = {};
  int Error = 0;
  int Left = 0;  // < 0: no end
  int Failed = 0;
};

std::mutex& Lock() {
  static std::mutex lock;
  return lock;
}
TCallPlan g_calls[8];
std::atomic<long> g_allocations{0};
std::atomic<long> g_fail_from{0};   // 0: none
std::atomic<long> g_fail_until{0};  // the last to fail; < 0: no end
thread_local int t_error = 0;
// RunInside's one step.
char g_step_what[32] = {};
void (*g_step)() = nullptr;

}  // namespace

void FailCalls(const char* what, int error, int times) {
  std::lock_guard<std::mutex> guard(Lock());
  for (TCallPlan& plan : g_calls) {
    // Slots fill from the front and are freed only all together, so a known name is found before a
    // free slot. Planning it again keeps its Failed count.
    if (plan.What[0] == '\0' || std::strcmp(plan.What, what) == 0) {
      std::strncpy(plan.What, what, sizeof plan.What - 1);
      plan.Error = error;
      plan.Left = times;
      return;
    }
  }
}

void FailAllocations(long nth, int times) {
  // After 10 allocations, nth 1 and times 2 give the range 11 to 12.
  const long from = g_allocations.load() + nth;
  g_fail_until = times < 0 ? -1 : from + times - 1;
  // Set last, because a value above 0 switches the range on and its end must already be in place.
  g_fail_from = from;
}

void RunInside(const char* what, void (*step)()) {
  std::lock_guard<std::mutex> guard(Lock());
  std::strncpy(g_step_what, what, sizeof g_step_what - 1);
  g_step = step;
}

void Clear() {
  std::lock_guard<std::mutex> guard(Lock());
  for (TCallPlan& plan : g_calls) plan = TCallPlan{};
  g_step = nullptr;
  // Switched off before the count restarts, so new allocations cannot fall into the old range.
  g_fail_from = 0;
  g_allocations = 0;
}

int FailedCalls(const char* what) {
  std::lock_guard<std::mutex> guard(Lock());
  for (const TCallPlan& plan : g_calls) {
    if (std::strcmp(plan.What, what) == 0) return plan.Failed;
  }
  return 0;
}

long Allocations() {
  return g_allocations.load();
}

}  // namespace fault_plan

using namespace fault_plan;

extern "C" bool XapackFaultNow(XapackFaultKind kind, const char* what) {
  if (kind == XapackFaultKind::Allocation) {
    const long n = ++g_allocations;
    const long from = g_fail_from.load();
    const long until = g_fail_until.load();
    return from > 0 && n >= from && (until < 0 || n <= until);
  }
  void (*step)() = nullptr;
  {
    std::lock_guard<std::mutex> guard(Lock());
    // The swap takes the step out, so it runs once even if it makes the same call itself.
    if (g_step != nullptr && std::strcmp(g_step_what, what) == 0) std::swap(step, g_step);
  }
  if (step != nullptr) {
    step();  // outside the lock: the step's own calls ask the seams too
    return false;
  }
  std::lock_guard<std::mutex> guard(Lock());
  for (TCallPlan& plan : g_calls) {
    if (plan.Left != 0 && std::strcmp(plan.What, what) == 0) {
      // A negative Left is not counted down, so that plan lasts until Clear.
      if (plan.Left > 0) --plan.Left;
      ++plan.Failed;
      t_error = plan.Error;
      return true;
    }
  }
  return false;
}

extern "C" int XapackFaultErrno() {
  return t_error;
}
