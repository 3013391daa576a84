#pragma once
// The copy and paste keys of Linux terminals, by WM_CLASS part or Wayland app_id.
#include <vector>

#include "hotkey/app_chords.h"

namespace vl {

std::vector<AppChordRule> linux_chord_rules();

} // namespace vl
