/*
 * Determines the session kind from environment variables. For Wayland, it picks the key, clipboard
 * and focus mechanisms from the set of globals a compositor advertises and renders them as the
 * platform description. split_global_names parses a comma-separated list into such a set.
 */
#include "core/session_platform.h"

#include <sstream>
#include <string_view>

namespace vl {

SessionKind session_kind(const EnvLookup& env) {
  const char* type = env("XDG_SESSION_TYPE");
  const std::string_view session = type ? type : "";
  if (session == "wayland") return SessionKind::Wayland;
  if (session == "x11") return SessionKind::X11;
  const char* wayland = env("WAYLAND_DISPLAY");
  // An unrecognised type such as "tty" falls back to WAYLAND_DISPLAY; an empty value counts as
  // unset, giving X11.
  return wayland && *wayland ? SessionKind::Wayland : SessionKind::X11;
}

std::string session_platform(const EnvLookup& env) {
  return session_kind(env) == SessionKind::Wayland ? "linux wayland" : "linux x11";
}

WaylandPaths choose_wayland_paths(const std::set<std::string>& globals) {
  const auto has = [&](const char* name) { return globals.count(name) != 0; };
  WaylandPaths p;
  if (has("zwp_virtual_keyboard_manager_v1")) p.keys = WaylandPaths::Keys::VirtualKeyboard;
  // ext data-control is preferred over the wlr one; with neither, the clipboard stays on XWayland.
  if (has("ext_data_control_manager_v1"))
    p.clipboard = WaylandPaths::Clipboard::ExtDataControl;
  else if (has("zwlr_data_control_manager_v1"))
    p.clipboard = WaylandPaths::Clipboard::WlrDataControl;
  p.toplevels = has("zwlr_foreign_toplevel_manager_v1");
  p.layer_shell = has("zwlr_layer_shell_v1");
  // Any global with the zwlr_ prefix marks a wlroots compositor, including those not used here.
  for (const std::string& g : globals)
    if (g.rfind("zwlr_", 0) == 0) p.wlroots = true;
  return p;
}

std::string describe_wayland(const WaylandPaths& p) {
  std::string out = "linux wayland";
  if (p.wlroots) out += " wlroots";
  out += p.keys == WaylandPaths::Keys::VirtualKeyboard ? " keys=virtual-keyboard" : " keys=none";
  // Both data-control choices print as "clipboard=data-control", and layer_shell is left out of
  // the description.
  out += p.clipboard == WaylandPaths::Clipboard::XWayland ? " clipboard=xwayland" : " clipboard=data-control";
  out += p.toplevels ? " focus=toplevel" : " focus=none";
  return out;
}

std::set<std::string> split_global_names(const std::string& list) {
  std::set<std::string> out;
  std::istringstream in(list);
  // Empty items from ",," or a trailing comma are skipped, and duplicates collapse in the set.
  for (std::string name; std::getline(in, name, ',');)
    if (!name.empty()) out.insert(name);
  return out;
}

} // namespace vl
