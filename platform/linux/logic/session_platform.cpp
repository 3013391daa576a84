/*
 * Reads the session's environment and the compositor's advertised globals to decide what a Wayland
 * session offers. It then turns that choice into text: a one-line platform description, and advice
 * on what the user must install or where to bind the command. Each function depends only on its
 * arguments, with the environment read through EnvLookup. choose_wayland_paths sets only the
 * protocol fields, so the trigger, portal and desktop fields keep their defaults there.
 */
#include "platform/linux/logic/session_platform.h"

#include <cctype>
#include <sstream>
#include <string_view>

namespace vl {

SessionKind session_kind(const EnvLookup& env) {
  const char* type = env("XDG_SESSION_TYPE");
  // An unset variable reads as empty, which matches neither name and falls through to the
  // WAYLAND_DISPLAY check.
  const std::string_view session = type ? type : "";
  if (session == "wayland") return SessionKind::Wayland;
  if (session == "x11") return SessionKind::X11;
  const char* wayland = env("WAYLAND_DISPLAY");
  // A WAYLAND_DISPLAY that is set but empty counts as unset, so XDG_SESSION_TYPE=tty with an empty
  // WAYLAND_DISPLAY gives X11.
  return wayland && *wayland ? SessionKind::Wayland : SessionKind::X11;
}

std::string session_platform(const EnvLookup& env) {
  return session_kind(env) == SessionKind::Wayland ? "linux wayland" : "linux x11";
}

WaylandPaths choose_wayland_paths(const std::set<std::string>& globals) {
  const auto has = [&](const char* name) { return globals.count(name) != 0; };
  WaylandPaths p;
  // Only the virtual keyboard is chosen from globals; RemoteDesktop is never set here, so Keys
  // stays None unless a caller sets it.
  if (has("zwp_virtual_keyboard_manager_v1")) p.keys = WaylandPaths::Keys::VirtualKeyboard;
  // The ext protocol wins when both data-control managers exist; with neither, the clipboard keeps
  // its XWayland default.
  if (has("ext_data_control_manager_v1"))
    p.clipboard = WaylandPaths::Clipboard::ExtDataControl;
  else if (has("zwlr_data_control_manager_v1"))
    p.clipboard = WaylandPaths::Clipboard::WlrDataControl;
  p.toplevels = has("zwlr_foreign_toplevel_manager_v1");
  p.layer_shell = has("zwlr_layer_shell_v1");
  // Any global with the "zwlr_" prefix marks the compositor as wlroots, including ones not checked
  // above.
  for (const std::string& g : globals)
    if (g.rfind("zwlr_", 0) == 0) p.wlroots = true;
  return p;
}

WaylandPaths::Desktop current_desktop(const EnvLookup& env) {
  const char* value = env("XDG_CURRENT_DESKTOP");
  // Each colon-separated entry is upper-cased before comparing, so "ubuntu:GNOME" and "gnome" both
  // give Gnome; the first known entry wins.
  std::istringstream in(value ? value : "");
  for (std::string name; std::getline(in, name, ':');) {
    for (char& c : name) c = char(std::toupper(static_cast<unsigned char>(c)));
    if (name == "GNOME") return WaylandPaths::Desktop::Gnome;
    if (name == "KDE") return WaylandPaths::Desktop::Kde;
  }
  return WaylandPaths::Desktop::Other;
}

std::string describe_wayland(const WaylandPaths& p) {
  using W = WaylandPaths;
  std::string out = "linux wayland";
  if (p.wlroots) out += " wlroots";
  // "portal" is printed once when either the keys or the trigger go through a portal, before the
  // per-field words.
  if (p.keys == W::Keys::RemoteDesktop || p.trigger == W::Trigger::GlobalShortcuts) out += " portal";
  switch (p.keys) {
  case W::Keys::VirtualKeyboard: out += " keys=virtual-keyboard"; break;
  case W::Keys::RemoteDesktop: out += " keys=remote-desktop"; break;
  case W::Keys::None: out += " keys=none"; break;
  }
  // Both data-control variants print the same word.
  out += p.clipboard == W::Clipboard::XWayland ? " clipboard=xwayland" : " clipboard=data-control";
  out += p.toplevels ? " focus=toplevel" : " focus=none";
  // A wlroots compositor's binding line is the known way; elsewhere say which trigger.
  if (p.trigger == W::Trigger::GlobalShortcuts)
    out += " trigger=global-shortcuts";
  else if (!p.wlroots)
    out += " trigger=desktop-binding";
  return out;
}

std::string shortcut_settings(WaylandPaths::Desktop desktop) {
  switch (desktop) {
  case WaylandPaths::Desktop::Gnome: return "Settings → Keyboard → Custom Shortcuts";
  case WaylandPaths::Desktop::Kde: return "System Settings → Shortcuts";
  case WaylandPaths::Desktop::Other: break;
  }
  return "your desktop's keyboard shortcut settings";
}

std::string wayland_notice(const WaylandPaths& p) {
  // Returns empty whenever some way to type keys exists; otherwise the sentence depends on whether
  // the portal front end answered at all.
  if (p.keys != WaylandPaths::Keys::None) return {};
  std::string out = p.portal ? "Missing here: a virtual keyboard in the compositor, and the desktop portal offers no "
                               "RemoteDesktop, so Veltrik cannot type the copy and paste keys."
                             : "Missing here: a virtual keyboard in the compositor, and the desktop portal "
                               "(xdg-desktop-portal is not running), so Veltrik cannot type the copy and paste keys.";
  switch (p.desktop) {
  case WaylandPaths::Desktop::Gnome: out += " Install xdg-desktop-portal-gnome and log in again."; break;
  case WaylandPaths::Desktop::Kde: out += " Install xdg-desktop-portal-kde and log in again."; break;
  case WaylandPaths::Desktop::Other:
    out += " Install xdg-desktop-portal with your desktop's portal back end, or log in to an X11 session.";
    break;
  }
  return out;
}

std::string binding_advice(const WaylandPaths& p) {
  // Empty when the portal reports presses or the compositor is wlroots; any other session gets the
  // desktop-specific place to bind.
  if (p.trigger == WaylandPaths::Trigger::GlobalShortcuts || p.wlroots) return {};
  return "Bind `veltrik --enhance` in " + shortcut_settings(p.desktop) + ".";
}

std::string tray_hint(WaylandPaths::Desktop desktop) {
  if (desktop != WaylandPaths::Desktop::Gnome) return {};
  return "GNOME shows Veltrik's tray icon only with the AppIndicator extension (gnome-shell-extension-appindicator).";
}

PlatformAdvice advise(const WaylandPaths& paths) {
  return {wayland_notice(paths), binding_advice(paths), tray_hint(paths.desktop), shortcut_settings(paths.desktop)};
}

std::set<std::string> split_global_names(const std::string& list) {
  std::set<std::string> out;
  std::istringstream in(list);
  // Empty items, as in "a,,b" or a trailing comma, are dropped, and duplicates collapse in the
  // set.
  for (std::string name; std::getline(in, name, ',');)
    if (!name.empty()) out.insert(name);
  return out;
}

} // namespace vl
