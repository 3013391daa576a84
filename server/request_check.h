#pragma once
// Accepts only a body the desktop program itself builds: rebuilt through the engine's own
// prompt library and writer, and compared byte for byte.
#include <optional>
#include <string_view>

#include "server/refusal.h"

namespace vl::server {

// None when `body` is exactly what the program sends for some draft and preset.
std::optional<Refusal> check_request_body(std::string_view body);

} // namespace vl::server
