#pragma once
// The program's keys (hotkey/keys.h) as X keysym names, which XTest, xkbcommon and the
// portals' shortcut triggers take, and as positions on an X keyboard, which a grab needs.
#include <optional>
#include <string>

namespace vl {

// "KeyP" → "p", "Digit5" → "5", "Enter" → "Return", "Quote" → "apostrophe", "Backspace" →
// "BackSpace"; F-keys and names without an entry are spelled alike.
std::string keysym_name_of(const std::string& key);

// Where a key sits: XKB's name for the position ("AD10") and its X key code under evdev
// key codes, for servers without XKB key names.
struct XKeyPosition {
  std::string xkb_name;
  unsigned evdev = 0;
  bool operator==(const XKeyPosition&) const = default;
};
std::optional<XKeyPosition> x_key_position(const std::string& code);

} // namespace vl
