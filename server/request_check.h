#pragma once
// Accepts only a body the desktop program itself builds: rebuilt through the engine's own
// prompt library and writer, and compared byte for byte.
#include <optional>
#include <string_view>
#include <vector>

#include "server/refusal.h"

namespace vl::server {

// None when the Transfer-Encoding lines (`values`) leave the body's end clear: none, or one
// plain "chunked" in HTTP/1.1. Anything else is refused (RFC 9112 6.3).
std::optional<Refusal> check_transfer_coding(const std::vector<std::string_view>& values, unsigned version);

// None when `body` is exactly what the program sends for some draft and preset.
std::optional<Refusal> check_request_body(std::string_view body);

} // namespace vl::server
