#pragma once
// What one hotkey run reaches: shared by the run and its paste-back.
#include <functional>
#include <string>
#include <string_view>

#include "common/diag.h"
#include "common/error.h"
#include "common/ports.h"
#include "hotkey/ports.h"

namespace vl {

// Turns a draft into the enhanced prompt. `done` is called once, on any thread.
using EnhanceFn = std::function<void(const std::string& draft, const std::string& preset,
                                     std::function<void(Result<std::string>)> done)>;

struct FlowDeps {
  PresetSource& presets;
  Clipboard& clipboard;
  MainThread& main;
  KeyInjectorFactory& injectors;
  Notifier& notifier;
  EventSink& events;
  Clock& clock;
  TaskRunner& tasks;
  EnhanceFn enhance;
  std::function<void(std::string_view)> diag = vl::diag;
};

} // namespace vl
