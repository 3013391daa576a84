#pragma once
// Serves the embedded pages at veltrik://app/<path>. Nothing on disk is served.
#include <string_view>

#include <webkit2/webkit2.h>

#include "ui/page_assets.h"

namespace vl::linux_shell {

inline constexpr const char* kScheme = "veltrik";
// For tests: the next request for `path` is never answered, like a load that stalls.
void hold_next_asset_request(std::string_view path);

// Registers the scheme on `context` (secure, CORS-enabled, not local).
void register_asset_scheme(WebKitWebContext* context);

} // namespace vl::linux_shell
