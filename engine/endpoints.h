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

// True for http(s) URLs whose host is 127.0.0.1, localhost or [::1]; such requests never
// use a proxy.
bool is_loopback_url(const std::string& url);

// https anywhere; plain http only to a loopback host.
Status check_endpoint(const std::string& url);

} // namespace vl
