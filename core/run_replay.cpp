#include "core/run_replay.h"

namespace vl {

void RunReplay::record(std::string_view name, std::string script) {
  if (name == "enhance:started") {
    events_.assign(1, std::move(script));
  } else if (name == "enhance:progress") {
    if (events_.empty()) return; // a stage of a run whose start we never saw
    events_.resize(1);           // only the latest stage matters
    events_.push_back(std::move(script));
  } else if (name == "enhance:done" || name == "enhance:copied" || name == "enhance:failed") {
    // A page loading after the end has nothing to catch up with.
    events_.clear();
  }
}

} // namespace vl
