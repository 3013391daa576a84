#pragma once
// The settings files' one syntax: "name = value" lines; blank lines and lines that start
// with '#' are skipped; names and values are trimmed of white space.
#include <cstddef>
#include <string_view>
#include <vector>

namespace vl {

struct SettingLine {
  size_t number = 0;       // counted from 1, blank and comment lines included
  bool has_equals = false; // false: the line is not a setting at all (name holds the line)
  std::string_view name;
  std::string_view value;
};

// The settings of `text`, in order; the views point into `text`.
std::vector<SettingLine> setting_lines(std::string_view text);

} // namespace vl
