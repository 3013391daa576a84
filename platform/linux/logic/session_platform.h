#pragma once
// Which desktop session the program runs in, which ways of typing keys, reaching the
// clipboard and finding the active window it offers, and the platform description the
// settings page asks for ("platform_info").
#include <functional>
#include <set>
#include <string>

#include "core/platform_advice.h"

namespace vl {

// Reads an environment variable; null when unset.
using EnvLookup = std::function<const char*(const char* name)>;

enum class SessionKind { X11, Wayland };

// The session's own type wins; WAYLAND_DISPLAY decides only when the type is missing or
// says neither.
SessionKind session_kind(const EnvLookup& env);

// "linux wayland" or "linux x11", from the environment alone.
std::string session_platform(const EnvLookup& env);

// What a Wayland session lets a client do: the compositor's globals (never its name) and,
// where those lack a way, the desktop portals.
struct WaylandPaths {
  enum class Keys { VirtualKeyboard, RemoteDesktop, None };
  enum class Clipboard { ExtDataControl, WlrDataControl, XWayland };
  // GlobalShortcuts: the portal reports presses; DesktopBinding: the compositor or desktop
  // runs `veltrik --enhance`.
  enum class Trigger { DesktopBinding, GlobalShortcuts };
  enum class Desktop { Other, Gnome, Kde };
  Keys keys = Keys::None;
  Clipboard clipboard = Clipboard::XWayland;
  Trigger trigger = Trigger::DesktopBinding;
  bool toplevels = false; // the active window and its app_id are known
  bool wlroots = false;   // speaks the wlroots protocols
  bool layer_shell = false;
  bool portal = false; // the portal front end answered
  Desktop desktop = Desktop::Other;
};

WaylandPaths choose_wayland_paths(const std::set<std::string>& globals);

// The desktop named by XDG_CURRENT_DESKTOP (a colon-separated list).
WaylandPaths::Desktop current_desktop(const EnvLookup& env);

// E.g. "linux wayland wlroots keys=virtual-keyboard clipboard=data-control focus=toplevel" or
// "linux wayland portal keys=remote-desktop clipboard=xwayland focus=none trigger=global-shortcuts".
std::string describe_wayland(const WaylandPaths& paths);

// What the settings page's Wayland notice adds to its fixed sentences: what is missing and
// the one thing to do. Empty where keys can be typed (no notice then).
std::string wayland_notice(const WaylandPaths& paths);

// Where the user binds `veltrik --enhance` when no portal reports presses and the compositor
// has no configuration line of ours (not wlroots); empty otherwise.
std::string binding_advice(const WaylandPaths& paths);

// Where the desktop's own shortcut settings are, e.g. "Settings → Keyboard → Custom Shortcuts".
std::string shortcut_settings(WaylandPaths::Desktop desktop);

// The no-tray path's hint: GNOME shows tray icons only with the AppIndicator extension.
std::string tray_hint(WaylandPaths::Desktop desktop);

// The page's advice: wayland_notice, binding_advice, tray_hint, shortcut_settings.
PlatformAdvice advise(const WaylandPaths& paths);

// Test builds: the globals named in VELTRIK_TEST_HIDE_GLOBALS (comma separated).
std::set<std::string> split_global_names(const std::string& list);

} // namespace vl
