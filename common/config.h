#pragma once

namespace vl {
// Reverse-domain identifier: names the configuration directory and the credential entry.
inline constexpr const char* kAppId = "app.veltrik.desktop.client";
inline constexpr const char* kAppName = "Veltrik";
inline constexpr const char* kAppVersion = "0.1.0";
} // namespace vl
