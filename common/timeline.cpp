/*
 * Writes timeline steps to the diagnostic log with a millisecond stamp, only when the environment
 * switch is on.
 */
#include "common/timeline.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/diag.h"

namespace vl {

bool timeline_enabled() {
  // The environment is read once, on the first call; later changes are not seen, and only exactly
  // "1" turns it on.
  static const bool on = [] {
    const char* v = std::getenv("VELTRIK_TIMELINE");
    return v && std::strcmp(v, "1") == 0;
  }();
  return on;
}

void timeline_mark(std::string_view step) {
  if (!timeline_enabled()) return;
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  const double ms = std::chrono::duration<double, std::milli>(now).count();
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%.3f ", ms);
  diag("[timeline] " + std::string(stamp) + std::string(step));
}

} // namespace vl
