#include <gtest/gtest.h>

#include <string>

#include "hotkey/app_chords.h"
#include "platform/linux/logic/linux_chords.h"

namespace vl {
namespace {

std::string describe(const AppChords& c) {
  return (c.copy ? chord_text(*c.copy) : std::string("primary")) + " / " + chord_text(c.paste);
}

struct LookupCase {
  const char* app;
  const char* window_class;
  const char* chords;
};

class BuiltInChords : public ::testing::TestWithParam<LookupCase> {};

// The class names the terminals really report (xprop WM_CLASS).
TEST_P(BuiltInChords, MatchInstanceOrClassIgnoringCase) {
  const ChordTable table(linux_chord_rules());
  const auto& p = GetParam();
  EXPECT_EQ(describe(table.lookup({7, p.app, p.window_class})), p.chords) << p.app;
}

INSTANTIATE_TEST_SUITE_P(
    Apps, BuiltInChords,
    ::testing::Values(LookupCase{"gnome-terminal-server", "Gnome-terminal", "ctrl+shift+c / ctrl+shift+v"},
                      LookupCase{"xfce4-terminal", "Xfce4-terminal", "ctrl+shift+c / ctrl+shift+v"},
                      LookupCase{"tilix", "Tilix", "ctrl+shift+c / ctrl+shift+v"},
                      LookupCase{"terminator", "Terminator", "ctrl+shift+c / ctrl+shift+v"},
                      LookupCase{"konsole", "konsole", "ctrl+shift+c / ctrl+shift+v"},
                      LookupCase{"Alacritty", "Alacritty", "ctrl+shift+c / ctrl+shift+v"},
                      LookupCase{"kitty", "kitty", "ctrl+shift+c / ctrl+shift+v"},
                      LookupCase{"org.wezfurlong.wezterm", "org.wezfurlong.wezterm", "ctrl+shift+c / ctrl+shift+v"},
                      LookupCase{"xterm", "XTerm", "primary / shift+Insert"},
                      LookupCase{"urxvt", "URxvt", "primary / shift+Insert"},
                      LookupCase{"mousepad", "Mousepad", "ctrl+c / ctrl+v"},
                      LookupCase{"Navigator", "firefox", "ctrl+c / ctrl+v"}, LookupCase{"", "", "ctrl+c / ctrl+v"},
                      // Under Wayland a window is named by its app_id alone, in both places.
                      LookupCase{"foot", "foot", "ctrl+shift+c / ctrl+shift+v"},
                      LookupCase{"footclient", "footclient", "ctrl+shift+c / ctrl+shift+v"},
                      LookupCase{"org.gnome.Console", "org.gnome.Console", "ctrl+shift+c / ctrl+shift+v"},
                      LookupCase{"org.gnome.Terminal", "org.gnome.Terminal", "ctrl+shift+c / ctrl+shift+v"},
                      LookupCase{"org.kde.konsole", "org.kde.konsole", "ctrl+shift+c / ctrl+shift+v"},
                      LookupCase{"org.xfce.mousepad", "org.xfce.mousepad", "ctrl+c / ctrl+v"}));

} // namespace
} // namespace vl
