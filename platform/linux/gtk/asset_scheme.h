#pragma once
// Serves the embedded pages at veltrik://app/<path>. Nothing on disk is served.
#include <string_view>

#include <webkit2/webkit2.h>

namespace vl::linux_shell {

inline constexpr const char* kScheme = "veltrik";
inline constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
    "connect-src 'self' https://api.veltrik.app https://api.anthropic.com; frame-ancestors 'none'; "
    "object-src 'none'; base-uri 'self'";

// The embedded bytes for a path such as "/index.html"; nullptr when there is none.
const std::string_view* find_asset(std::string_view path);
// Content-Type for a path, by its extension.
const char* mime_type_for(std::string_view path);

// For tests: the next request for `path` is never answered, like a load that stalls.
void hold_next_asset_request(std::string_view path);

// Registers the scheme on `context` (secure, CORS-enabled, not local).
void register_asset_scheme(WebKitWebContext* context);

} // namespace vl::linux_shell
