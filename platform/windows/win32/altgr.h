#pragma once
// Control+Alt is AltGr on many layouts: Ctrl+Alt+Q types "@" on a German one. A hotkey on
// such a combination takes that character away from the user, so the recorder and the
// start-up line say so.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hotkey/binding.h"

namespace vl::win {

// What one key position (its scan code, as bindings name positions) types with Control+Alt
// (and Shift) held, on one layout.
struct AltGrKey {
  uint16_t scan = 0;
  bool shift = false;
  char32_t ch = 0;
};
using AltGrLayout = std::vector<AltGrKey>;

// The character the binding's key types with AltGr on `layout`, when the binding is
// Control+Alt (with or without Shift) and no Super; none otherwise.
std::optional<char32_t> altgr_character(const AltGrLayout& layout, const ParsedBinding& binding);

// "Ctrl+Alt+Q types "@" on the current keyboard layout: …", naming the binding as written.
std::string altgr_warning(const std::string& binding_text, char32_t ch);

// The current thread's layout, asked key by key (ToUnicodeEx) for every bindable key.
AltGrLayout current_altgr_layout();

} // namespace vl::win
