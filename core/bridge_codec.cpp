/*
 * Decodes the JSON messages a page posts into a BridgeMessage, builds the JavaScript that delivers
 * events back to a page, and rules on navigation requests against the app origin. Event text is
 * dumped by script_safe_json and then escaped by script_safe, so both the name and the payload in
 * event_script are escaped for embedding in a script. classify_navigation relies on is_app_uri for
 * the origin check. window_arg turns one numeric member of a window message's args into an int.
 */
#include "core/bridge_codec.h"

#include <cmath>

namespace vl {

using nlohmann::json;

Result<BridgeMessage> parse_bridge_message(std::string_view text) {
  // Parsing without exceptions yields a discarded value on bad text, which is checked next;
  // ordered_json keeps the page's member order in args.
  const auto msg = nlohmann::ordered_json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (msg.is_discarded() || !msg.is_object()) return Error("Malformed bridge message");
  BridgeMessage out;
  const auto kind = msg.find("kind");
  if (kind == msg.end() || !kind->is_string()) return Error("Malformed bridge message: no kind");
  const char* name_key = nullptr;
  if (*kind == "invoke") {
    out.kind = BridgeMessage::Kind::Invoke;
    name_key = "cmd";
  } else if (*kind == "window") {
    out.kind = BridgeMessage::Kind::Window;
    name_key = "op";
  } else {
    return Error("Unknown bridge message kind: " + kind->get<std::string>());
  }
  const auto name = msg.find(name_key);
  if (name == msg.end() || !name->is_string()) return Error(std::string("Malformed bridge message: no ") + name_key);
  out.name = name->get<std::string>();
  // A missing or null args keeps the default empty object, and any other non-object is rejected,
  // so out.args is always an object.
  if (const auto args = msg.find("args"); args != msg.end() && !args->is_null()) {
    if (!args->is_object()) return Error("Malformed bridge message: args must be an object");
    out.args = *args;
  }
  return out;
}

std::string script_safe_json(const json& value) {
  // `replace` keeps invalid UTF-8 from throwing; the event still arrives.
  return script_safe(value.dump(-1, ' ', false, json::error_handler_t::replace));
}

std::string script_safe(std::string_view raw) {
  std::string out;
  out.reserve(raw.size() + 16);
  for (size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    // The bound i + 2 < size lets a truncated sequence at the very end pass through unchanged; a
    // complete one is replaced by its six-character JSON escape.
    if (c == '\xE2' && i + 2 < raw.size() && raw[i + 1] == '\x80' && (raw[i + 2] == '\xA8' || raw[i + 2] == '\xA9')) {
      out += raw[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else if (c == '<' && i + 1 < raw.size() && raw[i + 1] == '/') {
      out += "<\\/"; // '<' only occurs inside strings, where "\/" means "/"
      ++i;
    } else {
      out += c;
    }
  }
  return out;
}

std::string event_script(std::string_view name, const json& payload) {
  // The name is serialised as a JSON string too, so quotes or line terminators in it cannot break
  // out of the call.
  return "window.__veltrikDispatch && window.__veltrikDispatch(" + script_safe_json(json(std::string(name))) + ", " +
         script_safe_json(payload) + ")";
}

bool is_app_uri(std::string_view uri, std::string_view origin) {
  if (uri.substr(0, origin.size()) != origin) return false;
  const std::string_view rest = uri.substr(origin.size());
  return rest.empty() || rest[0] == '/' || rest[0] == '?' || rest[0] == '#';
}

NavigationVerdict classify_navigation(std::string_view uri, bool new_window, std::string_view origin) {
  // App URIs load in place, but a request to open one in a new window is ignored.
  if (is_app_uri(uri, origin)) return new_window ? NavigationVerdict::Ignore : NavigationVerdict::Allow;
  if (uri.substr(0, 8) == "https://" && uri.size() > 8) return NavigationVerdict::OpenInBrowser;
  return NavigationVerdict::Ignore;
}

Result<int> window_arg(const nlohmann::ordered_json& args, const char* name) {
  const auto it = args.find(name);
  if (it == args.end() || !it->is_number()) return Error(std::string("Window operation needs a number `") + name + "`");
  const double v = it->get<double>();
  // NaN, infinities and magnitudes above one million are refused before rounding, which keeps the
  // cast to int in range; lround rounds halves away from zero, so 12.5 becomes 13.
  if (!std::isfinite(v) || std::fabs(v) > 1e6)
    return Error(std::string("Window operation: `") + name + "` out of range");
  return static_cast<int>(std::lround(v));
}

} // namespace vl
