#include "platform/windows/win32/windows_chords.h"

#include <utility>

namespace vl::win {

std::vector<AppChordRule> windows_chord_rules() {
  const AppChords shifted{KeyChord{{ModifierKey::Control, ModifierKey::Shift}, "c"},
                          KeyChord{{ModifierKey::Control, ModifierKey::Shift}, "v"}};
  // mintty copies a selection with Control+Insert and pastes with Shift+Insert by default.
  const AppChords insert{KeyChord{{ModifierKey::Control}, "Insert"}, KeyChord{{ModifierKey::Shift}, "Insert"}};
  // In Windows Terminal and the console host, Control+C without a selection interrupts the
  // program running there.
  return {{"WindowsTerminal.exe", shifted},
          {"CASCADIA_HOSTING_WINDOW_CLASS", shifted},
          {"ConsoleWindowClass", shifted},
          {"mintty.exe", insert}};
}

FocusedWindow focused_window_of(uint64_t id, std::string_view image_path, std::string window_class) {
  const size_t cut = image_path.find_last_of("\\/");
  const std::string_view file = cut == std::string_view::npos ? image_path : image_path.substr(cut + 1);
  return {id, std::string(file), std::move(window_class)};
}

} // namespace vl::win
