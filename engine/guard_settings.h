#pragma once
// The secret guard's settings: guard.conf in the configuration directory, read afresh on
// every enhancement, so an edit takes effect on the next one.
//   secret_scan = off        the guard's off switch (also no, false, 0)
//   rule NAME = REGEX        one more pattern; a hit reads "a match for your rule NAME"
//   allow = VALUE            a value that passes, exactly as written
//   allow = /REGEX/          values the pattern matches in full pass
// Lines starting with '#' are comments.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/secret_scan.h"

namespace vl {

inline constexpr const char* kGuardFileName = "guard.conf";

struct GuardSettings {
  bool scan_enabled = true;
  GuardRules rules;
  // "guard.conf line 4: …" for each line that was skipped; never quotes the line.
  std::vector<std::string> problems;
};

// Bad lines are skipped; the built-in rules apply whatever the file says.
GuardSettings parse_guard_settings(std::string_view file_text);
// A missing or unreadable file leaves the scan on with no rules of the user's.
GuardSettings load_guard_settings(const std::optional<std::string>& config_dir);

// False only when the file's last "secret_scan" line says off (or no, false, 0).
bool scan_enabled_in(std::string_view file_text);
bool secret_scan_enabled(const std::optional<std::string>& config_dir);

} // namespace vl
