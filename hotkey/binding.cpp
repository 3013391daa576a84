#include "hotkey/binding.h"

#include <array>
#include <utility>

#include "common/text.h"

namespace vl {
namespace {

std::optional<ModifierSet> modifier_of(std::string_view t) {
  ModifierSet m;
  if (t == "Alt" || t == "Option")
    m.alt = true;
  else if (t == "Ctrl" || t == "Control" || t == "CmdOrCtrl" || t == "CommandOrControl")
    m.control = true;
  else if (t == "Shift")
    m.shift = true;
  else if (t == "Super" || t == "Meta" || t == "Cmd" || t == "Command" || t == "Win")
    m.super = true;
  else
    return std::nullopt;
  return m;
}

std::optional<KeyCode> key_of(std::string_view t) {
  if (t.size() == 1 && t[0] >= 'A' && t[0] <= 'Z') return "Key" + std::string(t);
  if (t.size() == 1 && t[0] >= '0' && t[0] <= '9') return "Digit" + std::string(t);
  if (t.size() == 4 && t.starts_with("Key") && t[3] >= 'A' && t[3] <= 'Z') return std::string(t);
  if (t.size() == 6 && t.starts_with("Digit") && t[5] >= '0' && t[5] <= '9') return std::string(t);
  for (int n = 1; n <= 12; ++n) {
    if (t == "F" + std::to_string(n)) return std::string(t);
  }
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 17> kNamed{{
      {"Space", "Space"},
      {"Enter", "Enter"},
      {"Return", "Enter"},
      {"Tab", "Tab"},
      {"Escape", "Escape"},
      {"Esc", "Escape"},
      {"Backquote", "Backquote"},
      {"Minus", "Minus"},
      {"Equal", "Equal"},
      {"BracketLeft", "BracketLeft"},
      {"BracketRight", "BracketRight"},
      {"Backslash", "Backslash"},
      {"Semicolon", "Semicolon"},
      {"Quote", "Quote"},
      {"Comma", "Comma"},
      {"Period", "Period"},
      {"Slash", "Slash"},
  }};
  for (const auto& [token, code] : kNamed) {
    if (t == token) return std::string(code);
  }
  return std::nullopt;
}

} // namespace

Result<ParsedBinding> parse_binding(std::string_view text) {
  ParsedBinding out;
  bool have_key = false;
  size_t start = 0;
  while (start <= text.size()) {
    size_t plus = text.find('+', start);
    if (plus == std::string_view::npos) plus = text.size();
    const std::string_view token = trim_unicode(text.substr(start, plus - start));
    start = plus + 1;
    if (token.empty()) continue;
    if (auto m = modifier_of(token)) {
      out.modifiers.alt |= m->alt;
      out.modifiers.control |= m->control;
      out.modifiers.shift |= m->shift;
      out.modifiers.super |= m->super;
    } else if (auto k = key_of(token)) {
      out.key = std::move(*k); // the last key wins
      have_key = true;
    } else {
      return Error("Unknown key code: " + std::string(token));
    }
  }
  if (!have_key) return Error("No key code in binding '" + std::string(text) + "'");
  return out;
}

Status check_binding_usable(const ParsedBinding& b, std::string_view text) {
  const bool function_key = b.key.size() >= 2 && b.key[0] == 'F' && b.key[1] >= '1' && b.key[1] <= '9';
  if (function_key || b.modifiers.control || b.modifiers.alt || b.modifiers.super) return {};
  return Error("Refused " + std::string(text) +
               ": without Ctrl, Alt or Super it would take that key from every application");
}

} // namespace vl
