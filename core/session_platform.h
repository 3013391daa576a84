#pragma once
// Which desktop session the program runs in, which ways of typing keys, reaching the
// clipboard and finding the active window it offers, and the platform description the
// settings page asks for ("platform_info").
#include <functional>
#include <set>
#include <string>

namespace vl {

// Reads an environment variable; null when unset.
using EnvLookup = std::function<const char*(const char* name)>;

enum class SessionKind { X11, Wayland };

// The session's own type wins; WAYLAND_DISPLAY decides only when the type is missing or
// says neither.
SessionKind session_kind(const EnvLookup& env);

// "linux wayland" or "linux x11", from the environment alone.
std::string session_platform(const EnvLookup& env);

// What a Wayland session's compositor lets a client do, chosen from the globals it
// advertises (never from its name).
struct WaylandPaths {
  enum class Keys { VirtualKeyboard, None };
  enum class Clipboard { ExtDataControl, WlrDataControl, XWayland };
  Keys keys = Keys::None;
  Clipboard clipboard = Clipboard::XWayland;
  bool toplevels = false; // the active window and its app_id are known
  bool wlroots = false;   // speaks the wlroots protocols
  bool layer_shell = false;
};

WaylandPaths choose_wayland_paths(const std::set<std::string>& globals);

// E.g. "linux wayland wlroots keys=virtual-keyboard clipboard=data-control focus=toplevel".
std::string describe_wayland(const WaylandPaths& paths);

// Test builds: the globals named in VELTRIK_TEST_HIDE_GLOBALS (comma separated).
std::set<std::string> split_global_names(const std::string& list);

} // namespace vl
