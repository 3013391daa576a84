#pragma once
// The Win32 services behind the run's ports.
#include "common/error.h"
#include "core/desktop.h"

namespace vl::win32 {
class BalloonNotifier;
}

namespace vl::win {

struct WindowsServices {
  DesktopServices desktop;
  // The notifier inside `desktop`: the tray attaches to it once it exists.
  win32::BalloonNotifier* balloons = nullptr;
};

// On the UI thread (the hotkey's window belongs to it). Fails when the clipboard's window
// cannot be made.
Result<WindowsServices> make_windows_services();

// What `open_accessibility_settings` starts: Windows' privacy settings.
inline constexpr const char* kPrivacySettings[] = {"cmd", "/C", "start", "ms-settings:privacy-general"};

} // namespace vl::win
