/*
 * Maps the program's key codes to X keysym names and to keyboard positions. kNamed covers
 * punctuation and editing keys, while letters, digits and F-keys follow from rules. x_key_position
 * builds its table once on first call from the three letter rows, the digit row, the F-keys and
 * the kNamed entries with a nonzero evdev.
 */
#include "platform/linux/logic/key_names.h"

#include <cctype>
#include <map>
#include <string_view>
#include <utility>

namespace vl {
namespace {

struct NamedKey {
  std::string_view code, keysym, xkb_name;
  unsigned evdev; // 0: not a key a binding grabs
};

constexpr NamedKey kNamed[] = {
    {"Space", "space", "SPCE", 65},
    {"Enter", "Return", "RTRN", 36},
    {"Tab", "Tab", "TAB", 23},
    {"Escape", "Escape", "ESC", 9},
    {"Backquote", "grave", "TLDE", 49},
    {"Minus", "minus", "AE11", 20},
    {"Equal", "equal", "AE12", 21},
    {"BracketLeft", "bracketleft", "AD11", 34},
    {"BracketRight", "bracketright", "AD12", 35},
    {"Backslash", "backslash", "BKSL", 51},
    {"Semicolon", "semicolon", "AC10", 47},
    {"Quote", "apostrophe", "AC11", 48},
    {"Comma", "comma", "AB08", 59},
    {"Period", "period", "AB09", 60},
    {"Slash", "slash", "AB10", 61},
    {"Insert", "Insert", "", 0},
    {"Delete", "Delete", "", 0},
    {"Backspace", "BackSpace", "", 0},
};

std::string two_digits(unsigned n) { return std::string(n < 10 ? "0" : "") + std::to_string(n); }

std::map<std::string, XKeyPosition> make_positions() {
  std::map<std::string, XKeyPosition> t;
  const struct {
    const char* letters;
    const char* row;
    unsigned first_evdev;
  } rows[] = {{"QWERTYUIOP", "AD", 24}, {"ASDFGHJKL", "AC", 38}, {"ZXCVBNM", "AB", 52}};
  for (const auto& r : rows)
    for (unsigned i = 0; r.letters[i]; ++i)
      t[std::string("Key") + r.letters[i]] = {r.row + two_digits(i + 1), r.first_evdev + i};
  for (unsigned d = 0; d <= 9; ++d) {
    // The 0 key sits after 9 on the row, so "Digit0" becomes AE10 with code 19, and "Digit1"
    // becomes AE01 with code 10.
    const unsigned pos = d == 0 ? 10 : d;
    t["Digit" + std::to_string(d)] = {"AE" + two_digits(pos), 9 + pos};
  }
  // F1 to F10 map to 67 to 76, and F11 and F12 jump to 95 and 96.
  for (unsigned f = 1; f <= 12; ++f) t["F" + std::to_string(f)] = {"FK" + two_digits(f), f <= 10 ? 66 + f : 84 + f};
  for (const NamedKey& k : kNamed)
    if (k.evdev) t[std::string(k.code)] = {std::string(k.xkb_name), k.evdev};
  return t;
}

} // namespace

std::string keysym_name_of(const std::string& key) {
  // Only four-character "Key" names are lowercased; any other name starting with Key falls through
  // to the table and is then returned as given.
  if (key.size() == 4 && key.starts_with("Key")) return std::string(1, char(std::tolower(key[3])));
  if (key.size() == 6 && key.starts_with("Digit")) return key.substr(5);
  for (const NamedKey& k : kNamed)
    if (key == k.code) return std::string(k.keysym);
  return key;
}

std::optional<XKeyPosition> x_key_position(const std::string& code) {
  static const std::map<std::string, XKeyPosition> positions = make_positions();
  if (auto it = positions.find(code); it != positions.end()) return it->second;
  return std::nullopt;
}

} // namespace vl
