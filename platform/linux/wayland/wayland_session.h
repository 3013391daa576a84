#pragma once
// What a Wayland compositor lets this program do, opened once at start: the virtual
// keyboard, the data-control clipboard and the active toplevel, each where offered.
#include <memory>
#include <set>
#include <string>

#include "common/ports.h"
#include "hotkey/ports.h"
#include "platform/linux/logic/compositor_binding.h"
#include "platform/linux/logic/session_platform.h"
#include "platform/linux/wayland/connection.h"

namespace vl::wayland {

struct WaylandServices {
  std::shared_ptr<Connection> connection; // null: no compositor answered
  WaylandPaths paths;
  std::unique_ptr<KeyInjectorFactory> injector; // null: no virtual keyboard
  std::unique_ptr<Clipboard> clipboard;         // null: no data control
  std::unique_ptr<FocusProbe> focus;            // null: no toplevel list
};

// `hidden`: globals to act as if not advertised (test builds).
WaylandServices open_wayland_services(const std::set<std::string>& hidden);

// No client can grab keys under Wayland: the compositor runs `veltrik --enhance` for the
// user's binding. Registering only records the binding. Where the compositor reports the
// bindings it runs (`sway_socket`: $SWAYSOCK, may be empty), that report is the press, and
// `presses` tells it apart from the request of the process the binding starts.
std::unique_ptr<HotkeyService> make_compositor_hotkeys(MainThread& main, const std::string& sway_socket,
                                                       std::shared_ptr<PressPairing> presses);

// Every key fails with a reason: the compositor offers no way to type.
std::unique_ptr<KeyInjectorFactory> make_no_keys();

} // namespace vl::wayland
