#pragma once
// How long to wait before trying again to open a clipboard that another program holds open.
#include <chrono>
#include <optional>

namespace vl {

// Doubling from 5 ms up to 100 ms a wait, about a second in all: long enough to outlast a
// program that copies or pastes, short enough that a run never stalls on a stuck one.
struct ClipboardRetryPolicy {
  std::chrono::milliseconds first{5};
  std::chrono::milliseconds cap{100};
  std::chrono::milliseconds budget{1000};
};

// The wait after the `failures`-th failed attempt (1 for the first), or none once the waits
// so far and this one would pass the budget: then the clipboard counts as held.
std::optional<std::chrono::milliseconds> clipboard_retry_delay(int failures, const ClipboardRetryPolicy& policy = {});

} // namespace vl
