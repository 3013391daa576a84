#pragma once
// The one place that knows which desktop session the program runs in: it picks the
// services for it. Nothing below asks again.
#include <set>
#include <string>

#include "common/ports.h"
#include "platform/linux/entry.h"

namespace vl::linux_shell {

// Test builds only: what to act as if the session did not offer.
struct TestSwitches {
  std::set<std::string> hidden_globals; // Wayland globals
  std::set<std::string> hidden_portals; // "RemoteDesktop", "GlobalShortcuts", "Desktop" (all)
};

// Called on the UI thread once GTK is up.
DesktopServices make_session_services(MainThread& main, const TestSwitches& test = {});

} // namespace vl::linux_shell
