/*
 * Holds a fixed table of key codes, each flagged for use in a hotkey binding, in a chord, or both.
 * Binding tokens and chord words are both mapped onto this table.
 */
#include "hotkey/keys.h"

#include <utility>
#include <vector>

#include "common/text.h"

namespace vl {
namespace {

std::vector<KeyName> make_table() {
  std::vector<KeyName> t;
  for (char c = 'A'; c <= 'Z'; ++c) t.push_back({std::string("Key") + c, true, false});
  for (char d = '0'; d <= '9'; ++d) t.push_back({std::string("Digit") + d, true, false});
  for (int f = 1; f <= 12; ++f) t.push_back({"F" + std::to_string(f), true, false});
  for (const char* code : {"Backquote", "Minus", "Equal", "BracketLeft", "BracketRight", "Backslash", "Semicolon",
                           "Quote", "Comma", "Period", "Slash", "Escape"})
    t.push_back({code, true, false});
  for (const char* code : {"Space", "Enter", "Tab"}) t.push_back({code, true, true});
  for (const char* code : {"Insert", "Delete", "Backspace"}) t.push_back({code, false, true});
  return t;
}

} // namespace

std::span<const KeyName> key_names() {
  // Built once on first call; the returned span and the pointers from find_key_name stay valid for
  // the rest of the process.
  static const std::vector<KeyName> table = make_table();
  return table;
}

const KeyName* find_key_name(std::string_view code) {
  // Exact, case-sensitive match on the code, so "keya" finds nothing.
  for (const KeyName& k : key_names())
    if (k.code == code) return &k;
  return nullptr;
}

std::optional<std::string> binding_key_of(std::string_view token) {
  static constexpr std::pair<std::string_view, std::string_view> kAliases[] = {{"Return", "Enter"}, {"Esc", "Escape"}};
  std::string code(token);
  // Only uppercase single letters get the prefix: "A" becomes "KeyA" and "7" becomes "Digit7",
  // while "a" stays "a" and fails the lookup.
  if (token.size() == 1 && token[0] >= 'A' && token[0] <= 'Z') code = "Key" + code;
  if (token.size() == 1 && token[0] >= '0' && token[0] <= '9') code = "Digit" + code;
  for (const auto& [alias, real] : kAliases)
    if (token == alias) code = real;
  const KeyName* key = find_key_name(code);
  // A known code whose entry is not bindable is refused just like an unknown one.
  if (!key || !key->bindable) return std::nullopt;
  return code;
}

std::optional<std::string> chord_key_of(std::string_view word) {
  static constexpr std::pair<std::string_view, std::string_view> kAliases[] = {
      {"return", "Enter"}, {"ins", "Insert"}, {"del", "Delete"}};
  // Words are compared in lowercase, so "RETURN", "Return" and "return" all give "Enter". Aliases
  // are tried before the table.
  const std::string lower = ascii_lower(word);
  for (const auto& [alias, code] : kAliases)
    if (lower == alias) return std::string(code);
  for (const KeyName& k : key_names())
    if (k.chord_key && ascii_lower(k.code) == lower) return k.code;
  return std::nullopt;
}

} // namespace vl
