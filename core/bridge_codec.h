#pragma once
// Pure parts of the page bridge: message decoding, event scripts, navigation rules.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/error.h"

namespace vl {

// The pages' origin where the web view serves them under a scheme of the program's own.
inline constexpr std::string_view kAppOrigin = "veltrik://app";

struct BridgeMessage {
  enum class Kind { Invoke, Window } kind = Kind::Invoke;
  std::string name;                                               // command name or window operation
  nlohmann::ordered_json args = nlohmann::ordered_json::object(); // keeps the page's member order
};

// Decodes the JSON text a page posts. Errors name what is wrong in one short line.
Result<BridgeMessage> parse_bridge_message(std::string_view text);

// JSON text made safe inside a <script> or a JS source: U+2028, U+2029 and "</" escaped.
std::string script_safe(std::string_view json_text);
std::string script_safe_json(const nlohmann::json& value);

// `window.__veltrikDispatch && window.__veltrikDispatch(<name>, <payload>)`
std::string event_script(std::string_view name, const nlohmann::json& payload);

// True for the pages' origin itself and every path below it.
bool is_app_uri(std::string_view uri, std::string_view origin = kAppOrigin);

enum class NavigationVerdict { Allow, OpenInBrowser, Ignore };
// Pages stay on their origin; https goes to the default browser; the rest is dropped.
// `new_window`: the request asks for a new window (target="_blank", window.open).
NavigationVerdict classify_navigation(std::string_view uri, bool new_window, std::string_view origin = kAppOrigin);

// Logical px → integer px for window operations; rejects what is not a finite number.
Result<int> window_arg(const nlohmann::ordered_json& args, const char* name);

} // namespace vl
