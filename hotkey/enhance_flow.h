#pragma once
// One hotkey press → one enhance run: capture, enhance, paste back.
#include <functional>
#include <memory>
#include <optional>

#include "hotkey/app_chords.h"
#include "hotkey/flow_deps.h"
#include "hotkey/ports.h"

namespace vl {

class EnhanceFlow {
public:
  explicit EnhanceFlow(FlowDeps deps);

  // The press handler. Returns at once: the run goes to the task runner.
  void on_hotkey_event(HotkeyState state);

  // Whether a run exists (process-wide, shared by every EnhanceFlow).
  bool running() const;

  // For quitting: later presses are ignored, a run waiting for the enhancer ends at once as
  // a failure (one still copying ends at its next look at the clipboard), puts the clipboard
  // back, and then `idle` is called, on any thread. Without a run `idle` is called at once.
  void stop(std::function<void()> idle);

  struct StopControl;

private:
  Target find_target();
  FlowDeps deps_;
  std::shared_ptr<StopControl> control_;
};

} // namespace vl
