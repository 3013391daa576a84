/*
 * Decides whether a parsed binding falls on a character the layout types with Control+Alt, and
 * words the warning. altgr_character turns the binding's key code into its scan code and looks
 * that position up, with the binding's Shift, in a layout built by current_altgr_layout.
 * altgr_warning writes the character as UTF-8 inside the message.
 */
#include "platform/windows/win32/altgr.h"

#include "platform/windows/win32/virtual_keys.h"

namespace vl::win {
namespace {

// Encodes by code point range as UTF-8 does: U+00E9 takes the two-byte branch and gives C3 A9.
std::string utf8_of(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
  return out;
}

} // namespace

std::optional<char32_t> altgr_character(const AltGrLayout& layout, const ParsedBinding& b) {
  if (!b.modifiers.control || !b.modifiers.alt || b.modifiers.super) return std::nullopt;
  const auto key = virtual_key_of(b.key);
  if (!key) return std::nullopt;
  for (const AltGrKey& k : layout)
    if (k.scan == key->scan && k.shift == b.modifiers.shift) return k.ch;
  return std::nullopt;
}

std::string altgr_warning(const std::string& binding_text, char32_t ch) {
  return binding_text + " types \"" + utf8_of(ch) +
         "\" on the current keyboard layout (Ctrl+Alt is AltGr there), so this hotkey would take that character "
         "away. Choose another key, or add Shift or use a function key.";
}

} // namespace vl::win
