#include "platform/windows/app/altgr_hotkeys.h"

#include <utility>

#include "hotkey/binding.h"

namespace vl::win {

Status AltGrCheckedHotkeys::register_hotkey(const ParsedBinding& binding, HotkeyHandler handler) {
  Status registered = inner_->register_hotkey(binding, std::move(handler));
  // Only a binding that is live takes a character away.
  if (registered)
    if (auto ch = altgr_character(layout_(), binding)) diag_(altgr_warning(format_binding(binding), *ch));
  return registered;
}

} // namespace vl::win
