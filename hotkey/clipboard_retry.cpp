/*
 * Gives the wait before the next try at a held clipboard by replaying the doubling schedule from
 * the first failure up to this one.
 */
#include "hotkey/clipboard_retry.h"

#include <algorithm>

namespace vl {

std::optional<std::chrono::milliseconds> clipboard_retry_delay(int failures, const ClipboardRetryPolicy& policy) {
  if (failures < 1) return std::nullopt;
  std::chrono::milliseconds total{0}, delay{0};
  for (int i = 1; i <= failures; ++i) {
    // With the defaults the waits run 5, 10, 20, 40, 80, then 100 each; the 14th failure would
    // bring the total to 1055 ms, so it gets none.
    delay = i == 1 ? policy.first : std::min(delay * 2, policy.cap);
    total += delay;
  }
  if (total > policy.budget) return std::nullopt;
  return delay;
}

} // namespace vl
