/*
 * Lists the key codes that bindings use and, for each, the virtual key and scan code Windows
 * needs, plus the fixed keys for each side of each modifier. The table is built once, on the first
 * lookup. It comes from letter rows and formulas where the codes run in sequence, and from listed
 * pairs otherwise.
 */
#include "platform/windows/win32/virtual_keys.h"

#include <map>

namespace vl::win {
namespace {

std::map<std::string, VirtualKey> make_table() {
  std::map<std::string, VirtualKey> t;
  const struct {
    const char* letters;
    uint16_t first_scan;
  } rows[] = {{"QWERTYUIOP", 0x10}, {"ASDFGHJKL", 0x1E}, {"ZXCVBNM", 0x2C}};
  for (const auto& r : rows)
    for (uint16_t i = 0; r.letters[i]; ++i)
      t[std::string("Key") + r.letters[i]] = {uint16_t(r.letters[i]), uint16_t(r.first_scan + i)};
  for (uint16_t d = 0; d <= 9; ++d)
    t["Digit" + std::to_string(d)] = {uint16_t('0' + d), uint16_t(d == 0 ? 0x0B : 1 + d)};
  for (uint16_t f = 1; f <= 12; ++f)
    t["F" + std::to_string(f)] = {uint16_t(0x70 + f - 1), uint16_t(f <= 10 ? 0x3A + f : 0x4C + f)};
  t.insert({{"Space", {0x20, 0x39}},
            {"Enter", {0x0D, 0x1C}},
            {"Tab", {0x09, 0x0F}},
            {"Escape", {0x1B, 0x01}},
            {"Backquote", {0xC0, 0x29}},
            {"Minus", {0xBD, 0x0C}},
            {"Equal", {0xBB, 0x0D}},
            {"BracketLeft", {0xDB, 0x1A}},
            {"BracketRight", {0xDD, 0x1B}},
            {"Backslash", {0xDC, 0x2B}},
            {"Semicolon", {0xBA, 0x27}},
            {"Quote", {0xDE, 0x28}},
            {"Comma", {0xBC, 0x33}},
            {"Period", {0xBE, 0x34}},
            {"Slash", {0xBF, 0x35}},
            {"Insert", {0x2D, 0x52, true}},
            {"Delete", {0x2E, 0x53, true}},
            {"Backspace", {0x08, 0x0E}}});
  return t;
}

} // namespace

std::optional<VirtualKey> virtual_key_of(const std::string& code) {
  static const std::map<std::string, VirtualKey> table = make_table();
  if (auto it = table.find(code); it != table.end()) return it->second;
  return std::nullopt;
}

std::optional<VirtualKey> modifier_virtual_key(ModifierKey key) {
  switch (key) {
  case ModifierKey::Shift: return VirtualKey{0xA0, 0x2A};
  case ModifierKey::ShiftR: return VirtualKey{0xA1, 0x36};
  case ModifierKey::Control: return VirtualKey{0xA2, 0x1D};
  case ModifierKey::ControlR: return VirtualKey{0xA3, 0x1D, true};
  case ModifierKey::Alt: return VirtualKey{0xA4, 0x38};
  case ModifierKey::AltR: return VirtualKey{0xA5, 0x38, true};
  case ModifierKey::Super: return VirtualKey{0x5B, 0x5B, true};
  case ModifierKey::SuperR: return VirtualKey{0x5C, 0x5C, true};
  case ModifierKey::Level3: return std::nullopt;
  }
  return std::nullopt;
}

} // namespace vl::win
