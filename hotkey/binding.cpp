/*
 * Parses accelerator text such as "CommandOrControl+Alt+KeyP" into a ModifierSet and a key code,
 * decides whether a parsed binding may be taken globally, and formats it back as text. Modifier
 * names are matched case-sensitively, with several aliases for each modifier; every other token
 * must be a key code that binding_key_of knows.
 */
#include "hotkey/binding.h"

#include <utility>

#include "common/text.h"
#include "hotkey/keys.h"

namespace vl {
namespace {

// Sets exactly one flag; parse_binding ORs it into the result, so a repeated modifier does no
// harm.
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

} // namespace

Result<ParsedBinding> parse_binding(std::string_view text) {
  ParsedBinding out;
  bool have_key = false;
  size_t start = 0;
  // The <= lets the last token, after the final '+' (or the whole text when there is none), be
  // read. Empty tokens from "++" or a trailing '+' are skipped, so '+' can never be the key here.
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
    } else if (auto k = binding_key_of(token)) {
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
  // Any key starting with 'F' followed by 1 to 9 counts as a function key, such as "F9" or "F12";
  // Shift alone never makes a binding usable.
  const bool function_key = b.key.size() >= 2 && b.key[0] == 'F' && b.key[1] >= '1' && b.key[1] <= '9';
  if (function_key || b.modifiers.control || b.modifiers.alt || b.modifiers.super) return {};
  return Error("Refused " + std::string(text) +
               ": without Ctrl, Alt or Super it would take that key from every application");
}

// Modifiers are always written in the order Control, Alt, Shift, Super, whatever the input order:
// "Alt+Ctrl+KeyP" becomes "Control+Alt+KeyP".
std::string format_binding(const ParsedBinding& binding) {
  std::string out;
  if (binding.modifiers.control) out += "Control+";
  if (binding.modifiers.alt) out += "Alt+";
  if (binding.modifiers.shift) out += "Shift+";
  if (binding.modifiers.super) out += "Super+";
  return out + binding.key;
}

} // namespace vl
