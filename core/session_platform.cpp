#include "core/session_platform.h"

#include <string_view>

namespace vl {

std::string session_platform(const EnvLookup& env) {
  const char* type = env("XDG_SESSION_TYPE");
  const std::string_view session = type ? type : "";
  if (session == "wayland") return "linux wayland";
  if (session == "x11") return "linux x11";
  const char* wayland = env("WAYLAND_DISPLAY");
  return wayland && *wayland ? "linux wayland" : "linux x11";
}

} // namespace vl
