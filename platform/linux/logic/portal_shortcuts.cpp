#include "platform/linux/logic/portal_shortcuts.h"

#include <cctype>
#include <map>
#include <utility>

namespace vl {
namespace {

// Key names as the portals spell them (xkb keysym names), for codes that are not a
// letter, digit or function key.
const std::map<std::string, std::string>& keysym_names() {
  static const std::map<std::string, std::string> names = {{"Space", "space"},
                                                           {"Enter", "Return"},
                                                           {"Tab", "Tab"},
                                                           {"Escape", "Escape"},
                                                           {"Backquote", "grave"},
                                                           {"Minus", "minus"},
                                                           {"Equal", "equal"},
                                                           {"BracketLeft", "bracketleft"},
                                                           {"BracketRight", "bracketright"},
                                                           {"Backslash", "backslash"},
                                                           {"Semicolon", "semicolon"},
                                                           {"Quote", "apostrophe"},
                                                           {"Comma", "comma"},
                                                           {"Period", "period"},
                                                           {"Slash", "slash"},
                                                           {"ArrowUp", "Up"},
                                                           {"ArrowDown", "Down"},
                                                           {"ArrowLeft", "Left"},
                                                           {"ArrowRight", "Right"},
                                                           {"Insert", "Insert"},
                                                           {"Delete", "Delete"},
                                                           {"Home", "Home"},
                                                           {"End", "End"},
                                                           {"PageUp", "Prior"},
                                                           {"PageDown", "Next"}};
  return names;
}

std::string key_name(const KeyCode& code) {
  if (code.starts_with("Key") && code.size() == 4) return std::string(1, char(std::tolower(code[3])));
  if (code.starts_with("Digit") && code.size() == 6) return code.substr(5);
  const auto& names = keysym_names();
  if (auto it = names.find(code); it != names.end()) return it->second;
  return code; // F1…F24 and the rest are spelled alike
}

} // namespace

std::string xdg_trigger(const ParsedBinding& binding) {
  std::string out;
  const ModifierSet& m = binding.modifiers;
  if (m.control) out += "CTRL+";
  if (m.alt) out += "ALT+";
  if (m.shift) out += "SHIFT+";
  if (m.super) out += "LOGO+";
  return out + key_name(binding.key);
}

PortalShortcuts::PortalShortcuts(GlobalShortcutsPort& port, DiagLine diag) : port_(port), diag_(std::move(diag)) {
  GlobalShortcutsPort::Signals s;
  std::weak_ptr<bool> alive = alive_;
  s.activated = [this, alive](const std::string& id) {
    if (!alive.lock() || id != kShortcutId || !handler_) return;
    held_ = true;
    handler_(HotkeyState::Pressed);
  };
  s.deactivated = [this, alive](const std::string& id) {
    if (!alive.lock() || id != kShortcutId) return;
    held_ = false;
    if (handler_) handler_(HotkeyState::Released);
  };
  s.changed = [this, alive](const std::string& id, const std::string& trigger) {
    if (alive.lock() && id == kShortcutId) assigned(trigger);
  };
  port_.on_signals(std::move(s));
}

PortalShortcuts::~PortalShortcuts() { *alive_ = false; }

Status PortalShortcuts::register_hotkey(const ParsedBinding& binding, HotkeyHandler handler) {
  handler_ = std::move(handler);
  held_ = false;
  ShortcutRequest request{kShortcutId, kShortcutDescription, xdg_trigger(binding)};
  diag_("[portal] binding the global shortcut, preferred trigger " + request.preferred_trigger);
  port_.bind(request, [this, alive = std::weak_ptr<bool>(alive_)](Result<std::string> trigger) {
    if (!alive.lock()) return;
    if (!trigger) {
      diag_("[portal] the global shortcut was not bound: " + trigger.error().message());
      return assigned("");
    }
    diag_("[portal] the desktop assigned the trigger \"" + *trigger + "\"");
    assigned(*trigger);
  });
  return {};
}

Status PortalShortcuts::unregister_hotkey(const ParsedBinding&) {
  // The session stays until the next bind replaces it; its presses are ignored meanwhile.
  handler_ = nullptr;
  held_ = false;
  return {};
}

void PortalShortcuts::assigned(const std::string& trigger) {
  if (trigger == trigger_) return;
  trigger_ = trigger;
  if (watch_) watch_(trigger_);
}

} // namespace vl
