#pragma once
// The events of the hotkey run under way, kept so that a page which starts loading in the
// middle of a run can be brought to the run's current stage.
#include <string>
#include <string_view>
#include <vector>

namespace vl {

class RunReplay {
public:
  // `script` is the page script that delivers event `name`. Only "enhance:" events count.
  void record(std::string_view name, std::string script);
  // What a page starting now must run, oldest first: the run's start and its latest stage.
  // Meaningful only while a run is in progress (a run may end without an end event).
  const std::vector<std::string>& catch_up() const { return events_; }

private:
  std::vector<std::string> events_;
};

} // namespace vl
