#include "platform/linux/logic/linux_chords.h"

namespace vl {

std::vector<AppChordRule> linux_chord_rules() {
  const KeyChord ctrl_shift_c{{ModifierKey::Control, ModifierKey::Shift}, "c"};
  const KeyChord ctrl_shift_v{{ModifierKey::Control, ModifierKey::Shift}, "v"};
  const AppChords shifted{ctrl_shift_c, ctrl_shift_v};
  // xterm and urxvt put a highlighted text on PRIMARY at once and have no CLIPBOARD copy
  // key by default; Shift+Insert pastes PRIMARY in both.
  const AppChords primary{std::nullopt, KeyChord{{ModifierKey::Shift}, "Insert"}};
  std::vector<AppChordRule> rules;
  // WM_CLASS parts of X11 terminals, then the app_ids of Wayland-native ones.
  for (const char* name : {"gnome-terminal-server",
                           "gnome-terminal",
                           "xfce4-terminal",
                           "tilix",
                           "terminator",
                           "mate-terminal",
                           "lxterminal",
                           "sakura",
                           "guake",
                           "tilda",
                           "terminology",
                           "konsole",
                           "qterminal",
                           "alacritty",
                           "kitty",
                           "org.wezfurlong.wezterm",
                           "wezterm",
                           "st-256color",
                           "foot",
                           "footclient",
                           "org.gnome.console",
                           "kgx",
                           "org.gnome.terminal",
                           "org.kde.konsole",
                           "com.gexperts.tilix",
                           "org.codeberg.dnkl.foot"})
    rules.push_back({name, shifted});
  for (const char* name : {"xterm", "uxterm", "urxvt", "rxvt", "rxvt-unicode"}) rules.push_back({name, primary});
  return rules;
}

} // namespace vl
