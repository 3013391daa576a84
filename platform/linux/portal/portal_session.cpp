#include "platform/linux/portal/portal_session.h"

#include <chrono>
#include <utility>

#include "common/config.h"
#include "common/diag.h"
#include "common/files.h"
#include "platform/linux/logic/portal_keys.h"
#include "platform/linux/logic/portal_shortcuts.h"
#include "platform/linux/portal/global_shortcuts.h"
#include "platform/linux/portal/remote_desktop.h"

namespace vl::portal {
namespace {

// A portal started by the bus answers in well under this; one that cannot start must not
// hold the program's start.
constexpr std::chrono::milliseconds kProbeLimit{1500};
inline constexpr const char* kTokenFileName = "remote-desktop.token";

std::optional<std::string> token_path() {
  auto dir = config_dir();
  if (!dir) return std::nullopt;
  return *dir + "/" + kTokenFileName;
}

// Owns the port and the token file the keys are built on.
class OwnedPortalKeys final : public KeyInjectorFactory {
public:
  explicit OwnedPortalKeys(std::unique_ptr<RemoteDesktopPort> port)
      : port_(std::move(port)), tokens_(token_path), keys_(*port_, tokens_, vl::diag) {}
  void ask() { keys_.ask(); }
  std::unique_ptr<KeyInjector> create() override { return keys_.create(); }
  Status ready() override { return keys_.ready(); }

private:
  std::unique_ptr<RemoteDesktopPort> port_;
  FileTokenStore tokens_;
  PortalKeys keys_;
};

class OwnedPortalShortcuts final : public HotkeyService {
public:
  explicit OwnedPortalShortcuts(std::unique_ptr<GlobalShortcutsPort> port)
      : port_(std::move(port)), shortcuts_(*port_, vl::diag) {}
  Status register_hotkey(const ParsedBinding& b, HotkeyHandler h) override {
    return shortcuts_.register_hotkey(b, std::move(h));
  }
  Status unregister_hotkey(const ParsedBinding& b) override { return shortcuts_.unregister_hotkey(b); }
  std::string assigned_trigger() const override { return shortcuts_.assigned_trigger(); }
  void watch_trigger(std::function<void(const std::string&)> changed) override {
    shortcuts_.watch_trigger(std::move(changed));
  }
  ModifierProbe& held() { return shortcuts_; }

private:
  std::unique_ptr<GlobalShortcutsPort> port_;
  PortalShortcuts shortcuts_;
};

// Destroyed before the service it reads (declared after it in DesktopServices).
class HeldBetweenSignals final : public ModifierProbe {
public:
  explicit HeldBetweenSignals(ModifierProbe& inner) : inner_(inner) {}
  bool any_down() override { return inner_.any_down(); }

private:
  ModifierProbe& inner_;
};

} // namespace

PortalServices open_portals(MainThread& main, bool want_keys, const std::set<std::string>& hidden) {
  PortalServices s;
  if (hidden.count("Desktop")) return s;
  const auto began = std::chrono::steady_clock::now();
  s.bus = PortalBus::open(main, kProbeLimit, hidden);
  if (!s.bus) return s;
  s.offer = s.bus->offer();
  const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
  if (!s.offer.front_end)
    diag("[portal] no desktop portal (xdg-desktop-portal) on the session bus (" + std::to_string(spent.count()) +
         " ms)");
  else
    diag("[portal] RemoteDesktop version " + std::to_string(s.offer.remote_desktop) + ", GlobalShortcuts version " +
         std::to_string(s.offer.global_shortcuts) + " (asked in " + std::to_string(spent.count()) + " ms)");
  if (want_keys && s.offer.remote_desktop > 0) {
    auto keys = std::make_unique<OwnedPortalKeys>(make_remote_desktop(s.bus));
    // Asked at start, not at a press: the approval dialog takes the focus from the window
    // whose selection a run would copy.
    keys->ask();
    s.keys = std::move(keys);
  }
  if (s.offer.global_shortcuts > 0) {
    auto trigger = std::make_unique<OwnedPortalShortcuts>(make_global_shortcuts(s.bus));
    s.held = std::make_unique<HeldBetweenSignals>(trigger->held());
    s.trigger = std::move(trigger);
  }
  return s;
}

} // namespace vl::portal
