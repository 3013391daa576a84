#pragma once
// The copy and paste keys of Windows terminals, and the focused window's facts the chord
// rules match: `app` is the executable's file name as Task Manager shows it
// ("WindowsTerminal.exe"), `window_class` the window's class name.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "hotkey/app_chords.h"
#include "hotkey/ports.h"

namespace vl::win {

std::vector<AppChordRule> windows_chord_rules();

// `image_path` is the process's full image path; only its file name is kept.
FocusedWindow focused_window_of(uint64_t id, std::string_view image_path, std::string window_class);

// GetForegroundWindow, its class and its process's image (QueryFullProcessImageNameW).
class ForegroundFocusProbe final : public FocusProbe {
public:
  Result<FocusedWindow> focused() override;
};

} // namespace vl::win
