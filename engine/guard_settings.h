#pragma once
// The secret guard's off switch: "secret_scan = off" in guard.conf in the configuration
// directory. Read afresh on every enhancement, so an edit takes effect on the next one.
#include <optional>
#include <string>
#include <string_view>

namespace vl {

inline constexpr const char* kGuardFileName = "guard.conf";

// False only when the file's last "secret_scan" line says off (or no, false, 0). A missing or
// unreadable file leaves the scan on.
bool scan_enabled_in(std::string_view file_text);
bool secret_scan_enabled(const std::optional<std::string>& config_dir);

} // namespace vl
