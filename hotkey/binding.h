#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace vl {

inline constexpr const char* kDefaultBinding = "CommandOrControl+Alt+KeyP";

struct ModifierSet {
  bool alt = false;
  bool control = false;
  bool shift = false;
  bool super = false;
  bool operator==(const ModifierSet&) const = default;
};

// W3C UI Events `code` value of the key, e.g. "KeyP", "Digit5", "F9", "Slash".
using KeyCode = std::string;

struct ParsedBinding {
  ModifierSet modifiers;
  KeyCode key;
  bool operator==(const ParsedBinding&) const = default;
};

// Parses accelerator text such as "CommandOrControl+Alt+KeyP". Errors:
// "Unknown key code: {}" and "No key code in binding '{}'".
Result<ParsedBinding> parse_binding(std::string_view text);

// A binding of a typing key (letters, digits, Space, Enter, Tab, Escape, punctuation)
// with no modifier or Shift only would take that key from every application: refused
// with a readable text naming `text`. Function keys alone are allowed.
Status check_binding_usable(const ParsedBinding& binding, std::string_view text);

} // namespace vl
