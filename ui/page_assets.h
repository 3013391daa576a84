#pragma once
// The embedded pages as every page host serves them: bytes by path, their content type and
// the content security policy that goes with each response.
#include <string_view>

namespace vl {

inline constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
    "connect-src 'self' https://api.veltrik.app https://api.anthropic.com; frame-ancestors 'none'; "
    "object-src 'none'; base-uri 'self'";

// The embedded bytes for a path such as "/index.html"; nullptr when there is none.
const std::string_view* find_page_asset(std::string_view path);
// Content-Type for a path, by its extension.
const char* page_mime_type(std::string_view path);

} // namespace vl
