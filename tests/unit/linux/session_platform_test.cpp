#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "platform/linux/logic/session_platform.h"

using namespace vl;

TEST(SessionPlatform, SessionTypeFirstThenWaylandDisplay) {
  struct Case {
    std::map<std::string, std::string> env;
    const char* expected;
  };
  const Case cases[] = {
      {{}, "linux x11"},
      {{{"XDG_SESSION_TYPE", "x11"}}, "linux x11"},
      {{{"XDG_SESSION_TYPE", "wayland"}}, "linux wayland"},
      {{{"XDG_SESSION_TYPE", "tty"}, {"WAYLAND_DISPLAY", "wayland-0"}}, "linux wayland"},
      {{{"WAYLAND_DISPLAY", "wayland-0"}}, "linux wayland"},
      {{{"WAYLAND_DISPLAY", ""}}, "linux x11"},
      // An X11 session that inherited a stray WAYLAND_DISPLAY is still X11.
      {{{"XDG_SESSION_TYPE", "x11"}, {"WAYLAND_DISPLAY", "wayland-0"}}, "linux x11"},
  };
  for (const auto& c : cases) {
    const auto lookup = [&](const char* name) -> const char* {
      auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    };
    EXPECT_EQ(session_platform(lookup), c.expected) << ::testing::PrintToString(c.env);
  }
}

TEST(SessionPlatform, WaylandPathsFromTheAdvertisedGlobals) {
  struct Case {
    std::set<std::string> globals;
    const char* described;
  };
  const std::set<std::string> base = {"wl_compositor", "wl_seat", "wl_shm", "xdg_wm_base"};
  auto with = [&](std::initializer_list<const char*> extra) {
    auto g = base;
    for (const char* e : extra) g.insert(e);
    return g;
  };
  const Case cases[] = {
      // sway 1.7
      {with({"zwp_virtual_keyboard_manager_v1", "zwlr_data_control_manager_v1", "zwlr_foreign_toplevel_manager_v1",
             "zwlr_layer_shell_v1"}),
       "linux wayland wlroots keys=virtual-keyboard clipboard=data-control focus=toplevel"},
      // the standard data control is taken where both are offered
      {with({"zwp_virtual_keyboard_manager_v1", "ext_data_control_manager_v1", "zwlr_data_control_manager_v1"}),
       "linux wayland wlroots keys=virtual-keyboard clipboard=data-control focus=none"},
      // the test build hid the virtual keyboard
      {with({"zwlr_data_control_manager_v1", "zwlr_foreign_toplevel_manager_v1"}),
       "linux wayland wlroots keys=none clipboard=data-control focus=toplevel"},
      // GNOME or weston: none of them (the portals are looked at apart)
      {base, "linux wayland keys=none clipboard=xwayland focus=none trigger=desktop-binding"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe_wayland(choose_wayland_paths(c.globals)), c.described);
  EXPECT_EQ(choose_wayland_paths(with({"ext_data_control_manager_v1", "zwlr_data_control_manager_v1"})).clipboard,
            WaylandPaths::Clipboard::ExtDataControl);
  EXPECT_EQ(choose_wayland_paths(with({"zwlr_data_control_manager_v1"})).clipboard,
            WaylandPaths::Clipboard::WlrDataControl);
}

// Beyond the compositor: what the portals added, and what the settings page says about it.
TEST(SessionPlatform, PortalPathsReportAndAdvice) {
  using W = WaylandPaths;
  struct Case {
    const char* what;
    W paths;
    const char* described;
    std::string notice;  // empty: no notice
    std::string binding; // where to bind `veltrik --enhance`
  };
  const auto paths = [](W::Keys keys, W::Trigger trigger, bool portal, W::Desktop desktop, bool wlroots = false) {
    W p;
    p.keys = keys;
    p.trigger = trigger;
    p.portal = portal;
    p.desktop = desktop;
    p.wlroots = wlroots;
    if (wlroots) p.clipboard = W::Clipboard::WlrDataControl;
    return p;
  };
  const std::string gnome_bind = "Bind `veltrik --enhance` in Settings → Keyboard → Custom Shortcuts.";
  const Case cases[] = {
      {"KDE Plasma 6: both portals", paths(W::Keys::RemoteDesktop, W::Trigger::GlobalShortcuts, true, W::Desktop::Kde),
       "linux wayland portal keys=remote-desktop clipboard=xwayland focus=none trigger=global-shortcuts", "", ""},
      {"GNOME 46: RemoteDesktop only",
       paths(W::Keys::RemoteDesktop, W::Trigger::DesktopBinding, true, W::Desktop::Gnome),
       "linux wayland portal keys=remote-desktop clipboard=xwayland focus=none trigger=desktop-binding", "",
       gnome_bind},
      {"GNOME without any portal", paths(W::Keys::None, W::Trigger::DesktopBinding, false, W::Desktop::Gnome),
       "linux wayland keys=none clipboard=xwayland focus=none trigger=desktop-binding",
       "Missing here: a virtual keyboard in the compositor, and the desktop portal (xdg-desktop-portal is not "
       "running), so Veltrik cannot type the copy and paste keys. Install xdg-desktop-portal-gnome and log in again.",
       gnome_bind},
      {"a portal without RemoteDesktop on KDE",
       paths(W::Keys::None, W::Trigger::GlobalShortcuts, true, W::Desktop::Kde),
       "linux wayland portal keys=none clipboard=xwayland focus=none trigger=global-shortcuts",
       "Missing here: a virtual keyboard in the compositor, and the desktop portal offers no RemoteDesktop, so Veltrik "
       "cannot type the copy and paste keys. Install xdg-desktop-portal-kde and log in again.",
       ""},
      {"another desktop without a portal", paths(W::Keys::None, W::Trigger::DesktopBinding, false, W::Desktop::Other),
       "linux wayland keys=none clipboard=xwayland focus=none trigger=desktop-binding",
       "Missing here: a virtual keyboard in the compositor, and the desktop portal (xdg-desktop-portal is not "
       "running), so Veltrik cannot type the copy and paste keys. Install xdg-desktop-portal with your desktop's "
       "portal back end, or log in to an X11 session.",
       "Bind `veltrik --enhance` in your desktop's keyboard shortcut settings."},
      // sway keeps its own form: the configuration line is the trigger
      {"sway", paths(W::Keys::VirtualKeyboard, W::Trigger::DesktopBinding, true, W::Desktop::Other, true),
       "linux wayland wlroots keys=virtual-keyboard clipboard=data-control focus=none", "", ""},
      {"Hyprland: its own keys, the portal's trigger",
       paths(W::Keys::VirtualKeyboard, W::Trigger::GlobalShortcuts, true, W::Desktop::Other, true),
       "linux wayland wlroots portal keys=virtual-keyboard clipboard=data-control focus=none "
       "trigger=global-shortcuts",
       "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(describe_wayland(c.paths), c.described) << c.what;
    const PlatformAdvice advice = advise(c.paths);
    EXPECT_EQ(advice.notice, c.notice) << c.what;
    EXPECT_EQ(advice.binding, c.binding) << c.what;
  }
}

TEST(SessionPlatform, DesktopFromTheColonSeparatedList) {
  const std::pair<const char*, WaylandPaths::Desktop> cases[] = {
      {"ubuntu:GNOME", WaylandPaths::Desktop::Gnome},
      {"KDE", WaylandPaths::Desktop::Kde},
      {"Hyprland", WaylandPaths::Desktop::Other},
      {nullptr, WaylandPaths::Desktop::Other},
  };
  for (const auto& c : cases) {
    const char* value = c.first;
    EXPECT_EQ(current_desktop([value](const char*) { return value; }), c.second) << (value ? value : "(unset)");
  }
  EXPECT_NE(tray_hint(WaylandPaths::Desktop::Gnome).find("AppIndicator"), std::string::npos);
  EXPECT_EQ(tray_hint(WaylandPaths::Desktop::Kde), "");
}

TEST(SessionPlatform, HiddenGlobalsListIsCommaSeparated) {
  EXPECT_EQ(split_global_names("zwp_virtual_keyboard_manager_v1"),
            (std::set<std::string>{"zwp_virtual_keyboard_manager_v1"}));
  EXPECT_EQ(split_global_names("a,,b,"), (std::set<std::string>{"a", "b"}));
  EXPECT_TRUE(split_global_names("").empty());
}
