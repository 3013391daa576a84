#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "core/session_platform.h"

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
      // GNOME or weston: none of them
      {base, "linux wayland keys=none clipboard=xwayland focus=none"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe_wayland(choose_wayland_paths(c.globals)), c.described);
  EXPECT_EQ(choose_wayland_paths(with({"ext_data_control_manager_v1", "zwlr_data_control_manager_v1"})).clipboard,
            WaylandPaths::Clipboard::ExtDataControl);
  EXPECT_EQ(choose_wayland_paths(with({"zwlr_data_control_manager_v1"})).clipboard,
            WaylandPaths::Clipboard::WlrDataControl);
}

TEST(SessionPlatform, HiddenGlobalsListIsCommaSeparated) {
  EXPECT_EQ(split_global_names("zwp_virtual_keyboard_manager_v1"),
            (std::set<std::string>{"zwp_virtual_keyboard_manager_v1"}));
  EXPECT_EQ(split_global_names("a,,b,"), (std::set<std::string>{"a", "b"}));
  EXPECT_TRUE(split_global_names("").empty());
}
