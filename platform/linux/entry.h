#pragma once
// The desktop program's entry on Linux (X11 or Wayland): GTK and WebKit setup, the ports the
// shell runs on, the main loop and the way the process ends.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/ports.h"
#include "core/command_line.h"
#include "core/desktop.h"
#include "core/shell_ports.h"

namespace vl {
class App;
}

namespace vl::linux_shell {

class WebShell;
class GtkWindowHost;
class Tray;

// What a running program offers to the test build's control socket.
struct RunningDesktop {
  App& app;
  WebShell& shell;
  GtkWindowHost& windows;
  Tray* tray; // null until the setup step built it
  EventSink& events;
};

struct EntryOptions {
  // Called on the UI thread after GTK is initialised; every member must be set but
  // `session`, `focus`, `modifiers` and `admit_enhance_request`.
  std::function<DesktopServices(MainThread& main)> make_services;
  bool inspectable = false;               // test builds: page console, context menu, dev tools
  std::vector<std::string> start_scripts; // test builds: extra document-start scripts
  // Called on the UI thread once the setup step has succeeded.
  std::function<void(RunningDesktop&)> on_started;
  bool single_instance = true; // claim the application id on the session bus
};

// Runs the program for its first request, serving later starts through `instance` (null:
// none); returns only for a start that failed (1). A normal end leaves the process directly
// with the event loop's exit code.
int run_desktop(EntryOptions options, LaunchRequest first, InstanceChannel* instance);

inline constexpr const char* kNoDisplayMessage =
    "veltrik: no graphical session found (neither X11 nor Wayland) — start Veltrik inside a desktop session";
inline constexpr const char* kNoWaylandMessage =
    "veltrik: neither the Wayland compositor nor an X11 display answered — start Veltrik inside a graphical session";

} // namespace vl::linux_shell
