#pragma once
// The desktop portals a Wayland session without the wlroots protocols offers: keys through
// RemoteDesktop, the trigger through GlobalShortcuts, each where the front end has it.
#include <memory>
#include <set>
#include <string>

#include "common/ports.h"
#include "hotkey/ports.h"
#include "platform/linux/portal/portal_bus.h"

namespace vl::portal {

struct PortalServices {
  std::shared_ptr<PortalBus> bus; // null: no session bus, or hidden
  PortalOffer offer;
  // Asks for the keyboard at once. Null where RemoteDesktop is missing or not wanted.
  std::unique_ptr<KeyInjectorFactory> keys;
  // Null where GlobalShortcuts is missing; `held` reads its keys between press and release.
  std::unique_ptr<HotkeyService> trigger;
  std::unique_ptr<ModifierProbe> held;
};

// `want_keys`: false where the compositor has its own way to type. `hidden`: portal names to
// act as if missing (test builds): "RemoteDesktop", "GlobalShortcuts", or "Desktop" for the
// whole front end.
PortalServices open_portals(MainThread& main, bool want_keys, const std::set<std::string>& hidden);

} // namespace vl::portal
