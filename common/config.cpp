#include "common/config.h"

#include <cstdlib>

namespace vl {
std::optional<std::string> config_dir() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // Relative values are invalid per the XDG rules and would land in the working directory.
  if (xdg && xdg[0] == '/') return std::string(xdg) + "/" + kAppId;
  const char* home = std::getenv("HOME");
  if (home && home[0] != '\0') return std::string(home) + "/.config/" + kAppId;
  return std::nullopt;
}
} // namespace vl
