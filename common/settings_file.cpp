/*
 * Splits settings text into lines, numbering each from 1 before blank and '#' lines are dropped,
 * and trims each line and its name and value with trim_unicode.
 */
#include "common/settings_file.h"

#include "common/text.h"

namespace vl {

std::vector<SettingLine> setting_lines(std::string_view text) {
  std::vector<SettingLine> out;
  size_t number = 0;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    const std::string_view raw = text.substr(0, nl);
    // The last line needs no newline; without one, text becomes empty and the loop ends.
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    ++number;
    const std::string_view line = trim_unicode(raw);
    if (line.empty() || line.front() == '#') continue;
    SettingLine s;
    s.number = number;
    const size_t eq = line.find('=');
    s.has_equals = eq != std::string_view::npos;
    s.name = s.has_equals ? trim_unicode(line.substr(0, eq)) : line;
    if (s.has_equals) s.value = trim_unicode(line.substr(eq + 1));
    out.push_back(s);
  }
  return out;
}

} // namespace vl
