#pragma once
// The desktop program's entry on Linux (X11 or Wayland): GTK and WebKit setup, the startup
// order, the main loop and the way the process ends.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/ports.h"
#include "hotkey/ports.h"
#include "keystore/credential_store.h"
#include "platform/linux/logic/compositor_binding.h"
#include "platform/linux/logic/session_platform.h"

namespace vl {
class App;
}

namespace vl::linux_shell {

class WebShell;
class GtkWindowHost;
class Tray;

// The outside services, made once GTK is up (some need the display).
struct DesktopServices {
  // What the services below share (a compositor connection); destroyed after them.
  std::shared_ptr<void> session;
  std::unique_ptr<Notifier> notifier;
  std::unique_ptr<Clipboard> clipboard;
  std::unique_ptr<KeyInjectorFactory> injector;
  std::unique_ptr<HotkeyService> hotkeys;
  std::unique_ptr<CredentialStore> credentials;
  std::unique_ptr<FocusProbe> focus;
  std::unique_ptr<ModifierProbe> modifiers; // null where no client can read held keys
  std::string platform_info;                // what "platform_info" reports
  // Set where a compositor binding's press is seen twice (its own report, then the request
  // of the process it starts).
  std::shared_ptr<PressPairing> presses;
  PlatformAdvice advice; // what "platform_advice" reports
  // The no-selection message's advice where the keys reach only some windows.
  std::string copy_keys_advice;
};

// What a running program offers to the test build's control socket.
struct RunningDesktop {
  App& app;
  WebShell& shell;
  GtkWindowHost& windows;
  Tray* tray; // null until the setup step built it
  EventSink& events;
  PressPairing* presses = nullptr; // see DesktopServices
};

struct EntryOptions {
  // Called on the UI thread after GTK is initialised; every member must be set but
  // `session` and `modifiers`.
  std::function<DesktopServices(MainThread& main)> make_services;
  bool inspectable = false;               // test builds: page console, context menu, dev tools
  std::vector<std::string> start_scripts; // test builds: extra document-start scripts
  // Called on the UI thread once the setup step has succeeded.
  std::function<void(RunningDesktop&)> on_started;
  bool single_instance = true; // claim the application id on the session bus
};

// Runs the program; returns only for a start that failed (1). A normal end leaves the
// process directly with the event loop's exit code.
int run_desktop(EntryOptions options);

inline constexpr const char* kNoDisplayMessage =
    "veltrik: no graphical session found (neither X11 nor Wayland) — start Veltrik inside a desktop session";
inline constexpr const char* kNoWaylandMessage =
    "veltrik: neither the Wayland compositor nor an X11 display answered — start Veltrik inside a graphical session";

} // namespace vl::linux_shell
