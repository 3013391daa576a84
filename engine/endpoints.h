#pragma once
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"

namespace vl {

inline constexpr const char* ENHANCE_MODEL = "claude-haiku-4-5-20251001";
inline constexpr const char* ANTHROPIC_VERSION = "2023-06-01";
inline constexpr const char* ANTHROPIC_MESSAGES_URL = "https://api.anthropic.com/v1/messages";
inline constexpr const char* HOSTED_ENHANCE_URL = "https://api.veltrik.app/v1/enhance";

struct Endpoints {
  std::string anthropic = ANTHROPIC_MESSAGES_URL;
  std::string hosted = HOSTED_ENHANCE_URL;
  // A team token for the hosted service only; never sent to Anthropic.
  std::optional<std::string> hosted_token = std::nullopt;
  // service.conf (url, token) first; VELTRIK_ANTHROPIC_URL and VELTRIK_HOSTED_URL then
  // replace the URLs.
  static Endpoints from_env();
};

// The headers of every request to the hosted service, in the order they are sent.
std::vector<std::string> hosted_headers(const std::optional<std::string>& token);

// The headers of every request to the Messages endpoint, in the order they are sent.
std::vector<std::string> anthropic_headers(const std::string& key);

// True when `value` may travel as an HTTP header value (no control characters).
bool valid_header_value(const std::string& value);

// The parts of an http(s) URL this program cares about. The engine's one URL parser.
struct UrlParts {
  std::string scheme; // "http" or "https", lower case
  std::string host;   // lower case; an IPv6 literal keeps its brackets: "[::1]"
  std::string port;   // as written; empty when none
  std::string path;   // from the first '/', without query or fragment; may be empty
};

// None for anything but an http(s) URL with a host; a URL with user info ("a@b") is refused,
// since what it names is easy to misread.
std::optional<UrlParts> parse_url(const std::string& url);

// "scheme://host[:port]" of a parsed URL.
std::string url_origin(const UrlParts& url);

// True for http(s) URLs whose host is 127.0.0.1, localhost or [::1]; such requests never
// use a proxy.
bool is_loopback_url(const std::string& url);

// True for a loopback host or an address of a private network: 10/8, 172.16/12,
// 192.168/16, link-local 169.254/16 and fe80::/10, unique-local fc00::/7. Names other than
// "localhost" are not resolved and count as public.
bool is_private_host(const std::string& host);

// The rule for a model server of the user's own: https anywhere; plain http to loopback and
// private addresses; an API key over plain http only to loopback.
Status check_model_endpoint(const std::string& url, bool sends_key);

// https anywhere; plain http only to a loopback host.
Status check_endpoint(const std::string& url);

} // namespace vl
