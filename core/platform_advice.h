#pragma once
// What the settings page says about the session beyond "platform_info", in the platform's
// own words.
#include <string>

namespace vl {

struct PlatformAdvice {
  std::string notice;    // what keeps keys from being typed, and what to do; empty: nothing
  std::string binding;   // where the user binds `veltrik --enhance` themselves
  std::string tray;      // shown only when no tray host took the icon
  std::string shortcuts; // where the desktop's own shortcut settings are
};

} // namespace vl
