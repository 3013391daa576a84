#include <gtest/gtest.h>

#include <map>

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
