#pragma once
// The trigger through the GlobalShortcuts portal: the desktop owns the binding (the user
// approves it once), and tells us when the keys go down and up.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "hotkey/binding.h"
#include "hotkey/ports.h"
#include "platform/linux/logic/portal_ports.h"

namespace vl {

inline constexpr const char* kShortcutId = "enhance";
inline constexpr const char* kShortcutDescription = "Enhance the selected text";

// The shortcut format of the portals: "CTRL+ALT+p", "SHIFT+LOGO+F9".
std::string xdg_trigger(const ParsedBinding& binding);

// Registering binds again (a new session: the portal keeps none across its sessions); a
// rebind from the page takes the same way. The keys count as held from Activated to
// Deactivated, so a run's chords wait for their release.
class PortalShortcuts final : public HotkeyService, public ModifierProbe {
public:
  using DiagLine = std::function<void(std::string_view)>;
  PortalShortcuts(GlobalShortcutsPort& port, DiagLine diag);
  ~PortalShortcuts() override;

  Status register_hotkey(const ParsedBinding& binding, HotkeyHandler handler) override;
  Status unregister_hotkey(const ParsedBinding& binding) override;
  std::string assigned_trigger() const override { return trigger_; }
  void watch_trigger(std::function<void(const std::string&)> changed) override { watch_ = std::move(changed); }
  bool any_down() override { return held_; }

private:
  void assigned(const std::string& trigger);

  GlobalShortcutsPort& port_;
  DiagLine diag_;
  HotkeyHandler handler_;
  std::function<void(const std::string&)> watch_;
  std::string trigger_;
  bool held_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace vl
