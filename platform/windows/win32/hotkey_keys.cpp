/*
 * Maps key-code strings to Windows virtual keys, by rule where the virtual keys follow the
 * characters and by table for the rest.
 */
#include "platform/windows/win32/hotkey_keys.h"

#include <windows.h>

#include <array>
#include <string_view>
#include <utility>

namespace vl::win32 {

// For example, "KeyQ" gives 'Q', 0x51.
std::optional<unsigned> hotkey_virtual_key(const KeyCode& code) {
  // Letters and digits: the virtual key is the character itself.
  if (code.size() == 4 && code.starts_with("Key") && code[3] >= 'A' && code[3] <= 'Z')
    return static_cast<unsigned>(code[3]);
  // Digit keys share their virtual keys with the ASCII digits, so "Digit7" gives 0x37.
  if (code.size() == 6 && code.starts_with("Digit") && code[5] >= '0' && code[5] <= '9')
    return static_cast<unsigned>(code[5]);
  // F1 to F24 have consecutive virtual keys, so "F5" gives VK_F1 + 4. Each n builds and compares a
  // string, 24 of them at most.
  for (unsigned n = 1; n <= 24; ++n)
    if (code == "F" + std::to_string(n)) return VK_F1 + n - 1;
  // The punctuation keys by their US-layout position, as the key codes name them.
  static constexpr std::array<std::pair<std::string_view, unsigned>, 16> kNamed{{
      {"Space", VK_SPACE},
      {"Enter", VK_RETURN},
      {"Tab", VK_TAB},
      {"Escape", VK_ESCAPE},
      {"Backquote", VK_OEM_3},
      {"Minus", VK_OEM_MINUS},
      {"Equal", VK_OEM_PLUS},
      {"BracketLeft", VK_OEM_4},
      {"BracketRight", VK_OEM_6},
      {"Backslash", VK_OEM_5},
      {"Semicolon", VK_OEM_1},
      {"Quote", VK_OEM_7},
      {"Comma", VK_OEM_COMMA},
      {"Period", VK_OEM_PERIOD},
      {"Slash", VK_OEM_2},
      {"IntlBackslash", VK_OEM_102},
  }};
  for (const auto& [name, vk] : kNamed)
    if (code == name) return vk;
  return std::nullopt;
}

} // namespace vl::win32
