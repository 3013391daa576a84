#include "engine/guard_settings.h"

#include <fstream>
#include <sstream>

#include "common/text.h"

namespace vl {

bool scan_enabled_in(std::string_view file_text) {
  bool enabled = true;
  std::istringstream in{std::string(file_text)};
  for (std::string line; std::getline(in, line);) {
    std::string_view l = line;
    l = l.substr(0, l.find('#'));
    const size_t eq = l.find('=');
    if (eq == std::string_view::npos || trim_unicode(l.substr(0, eq)) != "secret_scan") continue;
    const std::string value = ascii_lower(trim_unicode(l.substr(eq + 1)));
    enabled = !(value == "off" || value == "no" || value == "false" || value == "0");
  }
  return enabled;
}

bool secret_scan_enabled(const std::optional<std::string>& config_dir) {
  if (!config_dir) return true;
  std::ifstream f(*config_dir + "/" + kGuardFileName, std::ios::binary);
  if (!f) return true;
  std::ostringstream text;
  text << f.rdbuf();
  return scan_enabled_in(text.str());
}

} // namespace vl
