#pragma once
// What one hotkey run reaches: shared by the run and its paste-back.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/diag.h"
#include "common/error.h"
#include "common/ports.h"
#include "hotkey/app_chords.h"
#include "hotkey/clipboard_capture.h"
#include "hotkey/ports.h"

namespace vl {

// Turns a draft into the enhanced prompt. `done` is called once, on any thread.
using EnhanceFn = std::function<void(const std::string& draft, const std::string& preset,
                                     std::function<void(Result<std::string>)> done)>;

// Where the selection is: the window focused at the press and how it copies and pastes.
struct Target {
  std::optional<FocusedWindow> window;
  AppChords chords = ChordTable::standard();
};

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
  // Unset: no window is looked at and every application gets Control+C / Control+V.
  FocusProbe* focus = nullptr;
  const ChordTable* chords = nullptr;
  // Unset: chords go out without waiting for the user's own modifier keys.
  ModifierProbe* modifiers = nullptr;
  // For the message when nothing was copied.
  CopyHelp copy_help = {};
};

} // namespace vl
