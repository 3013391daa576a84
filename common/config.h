#pragma once
#include <optional>
#include <string>

namespace vl {
// Reverse-domain identifier: names the configuration directory and the credential entry.
inline constexpr const char* kAppId = "app.veltrik.desktop.client";
inline constexpr const char* kAppName = "Veltrik";
inline constexpr const char* kAppVersion = "0.1.0";

// $XDG_CONFIG_HOME (else $HOME/.config) joined with kAppId; none when neither is set.
std::optional<std::string> config_dir();
} // namespace vl
