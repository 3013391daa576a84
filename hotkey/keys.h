#pragma once
// The program's own key vocabulary: W3C UI Events `code` values (a key's position on a US
// keyboard, as the settings page records KeyboardEvent.code), which bindings name and
// chords end in. Each platform translates these names into its own key codes.
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vl {

struct KeyName {
  std::string code;       // "KeyP", "Digit5", "F9", "Slash", "Insert"…
  bool bindable = false;  // a hotkey binding may name it
  bool chord_key = false; // a copy or paste chord may end in it by this name
};

// Every key the program knows, each once: letters, digits, F1–F12, then the named keys.
std::span<const KeyName> key_names();
const KeyName* find_key_name(std::string_view code);

// A binding token as the key it names: "KeyP" or "P", "Digit5" or "5", "Return" for Enter,
// "Esc" for Escape. Case-sensitive; none for a key a binding may not name.
std::optional<std::string> binding_key_of(std::string_view token);

// A chord's named key, ignoring case ("insert", "Ins", "return"), as its code; none for a
// key that is not a chord key.
std::optional<std::string> chord_key_of(std::string_view word);

} // namespace vl
