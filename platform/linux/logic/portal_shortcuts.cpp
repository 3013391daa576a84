/*
 * Adapts the GlobalShortcuts port to the hotkey service. register_hotkey turns a parsed binding
 * into the portal's trigger text and asks the port to bind it. The port's Activated and
 * Deactivated signals then become Pressed and Released calls to the current handler. The alive_
 * flag is cleared in the destructor, so every late callback does nothing. The trigger the desktop
 * reports, after a bind or a ShortcutsChanged signal, is stored and passed to the watcher only
 * when it changes.
 */
#include "platform/linux/logic/portal_shortcuts.h"

#include <utility>

#include "platform/linux/logic/key_names.h"

namespace vl {

// Modifiers come out in a fixed order whatever the binding's order, so Alt+Control+p gives
// "CTRL+ALT+" and then the key's keysym name.
std::string xdg_trigger(const ParsedBinding& binding) {
  std::string out;
  const ModifierSet& m = binding.modifiers;
  if (m.control) out += "CTRL+";
  if (m.alt) out += "ALT+";
  if (m.shift) out += "SHIFT+";
  if (m.super) out += "LOGO+";
  return out + keysym_name_of(binding.key); // the portals spell keys as keysyms
}

PortalShortcuts::PortalShortcuts(GlobalShortcutsPort& port, DiagLine diag) : port_(port), diag_(std::move(diag)) {
  GlobalShortcutsPort::Signals s;
  std::weak_ptr<bool> alive = alive_;
  s.activated = [this, alive](const std::string& id) {
    // With no handler, as after unregister_hotkey, an Activated is ignored and does not mark the
    // keys held, while Deactivated below still clears held_.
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
      // A failed bind reports an empty trigger, so a watcher sees the shortcut as unassigned.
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
  // A repeated report, such as a ShortcutsChanged with the same trigger, reaches the watcher no
  // more than once.
  if (trigger == trigger_) return;
  trigger_ = trigger;
  if (watch_) watch_(trigger_);
}

} // namespace vl
