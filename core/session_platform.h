#pragma once
// The platform description the settings page asks for ("platform_info").
#include <functional>
#include <string>

namespace vl {

// Reads an environment variable; null when unset.
using EnvLookup = std::function<const char*(const char* name)>;

// "linux wayland" when the desktop session is a Wayland one (the program itself then runs
// through XWayland), otherwise "linux x11". The session's own type wins; WAYLAND_DISPLAY
// decides only when the type is missing or says neither.
std::string session_platform(const EnvLookup& env);

} // namespace vl
