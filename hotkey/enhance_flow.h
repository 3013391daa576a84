#pragma once
// One hotkey press → one enhance run: capture, enhance, paste back.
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

private:
  Target find_target();
  FlowDeps deps_;
};

} // namespace vl
