#pragma once
// Where the desktop program finds its hosted enhancement service: service.conf in the
// settings folder, else the system-wide one for managed installs, else the built-in URL.
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace vl {

inline constexpr const char* kServiceConfName = "service.conf";
inline constexpr const char* kSystemServiceConfDir = "/etc/xdg/app.veltrik.desktop.client";

struct ServiceConfig {
  std::optional<std::string> url;   // https, or http on loopback
  std::optional<std::string> token; // sent as "Authorization: Bearer" to the service only
};

// Lines "name = value"; '#' starts a comment; names: url, token.
Result<ServiceConfig> parse_service_config(std::string_view text);

// The user's file when it exists, else the system-wide one; none when neither exists.
// A file that cannot be read or parsed gives one line on standard error and none.
std::optional<ServiceConfig> load_service_config(const std::optional<std::string>& user_dir,
                                                 const std::string& system_dir = kSystemServiceConfDir);

} // namespace vl
