// The count behind the fault seams' counters on both systems (fault_points.cpp,
// windows_fault_points.cpp): every wrapped call and allocation asks whether it is the one to
// fail, and the answer is yes exactly once, for the Nth of its kind that the environment names
// (XAPACK_FAIL_CALL=N, XAPACK_FAIL_ALLOCATION=N). Each counter writes its own log of the failed
// call, with its system's calls. Nothing here allocates or calls anything that is wrapped.
#pragma once

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace fault_counter {

inline long FromEnvironment(const char* name, long fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  return std::strtol(text, nullptr, 10);
}

struct TCounter {
  long FailAt;
  std::atomic<long> Count{0};
};

// Whether this call (allocation false) or allocation is the Nth of its kind, the one to fail.
inline bool IsTheOneToFail(bool allocation) {
  static TCounter calls{FromEnvironment("XAPACK_FAIL_CALL", 0)};
  static TCounter allocations{FromEnvironment("XAPACK_FAIL_ALLOCATION", 0)};
  TCounter& counter = allocation ? allocations : calls;
  if (counter.FailAt <= 0) return false;
  return counter.Count.fetch_add(1, std::memory_order_relaxed) + 1 == counter.FailAt;
}

// The log's line for what failed: "call NAME" or "allocation NAME", and a line end.
struct TLogLine {
  char Text[128] = {};
};

inline TLogLine LogLine(bool allocation, const char* what) {
  TLogLine line;
  std::strncat(line.Text, allocation ? "allocation " : "call ", 16);
  std::strncat(line.Text, what, 100);
  std::strncat(line.Text, "\n", 2);
  return line;
}

}  // namespace fault_counter
