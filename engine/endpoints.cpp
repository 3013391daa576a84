#include "engine/endpoints.h"

#include <cstdlib>

#include "common/config.h"
#include "common/files.h"
#include "engine/service_config.h"

namespace vl {

Endpoints Endpoints::from_env() {
  Endpoints e;
  if (auto svc = load_service_config(config_dir())) {
    if (svc->url) e.hosted = *svc->url;
    e.hosted_token = svc->token;
  }
  if (const char* a = std::getenv("VELTRIK_ANTHROPIC_URL"); a && *a) e.anthropic = a;
  if (const char* h = std::getenv("VELTRIK_HOSTED_URL"); h && *h) e.hosted = h;
  return e;
}

std::vector<std::string> anthropic_headers(const std::string& key) {
  return {"x-api-key: " + key, std::string("anthropic-version: ") + ANTHROPIC_VERSION,
          "content-type: application/json"};
}

std::vector<std::string> hosted_headers(const std::optional<std::string>& token) {
  std::vector<std::string> h{"Content-Type: application/json"};
  if (token) h.push_back("Authorization: Bearer " + *token);
  return h;
}

bool valid_header_value(const std::string& value) {
  for (unsigned char c : value)
    if (c < 0x20 || c == 0x7F) return false;
  return true;
}

bool is_loopback_url(const std::string& url) {
  size_t start = 0;
  if (url.rfind("https://", 0) == 0)
    start = 8;
  else if (url.rfind("http://", 0) == 0)
    start = 7;
  else
    return false;
  const std::string rest = url.substr(start);
  // The authority ends at the first '/', '?' or '#'; user info is not taken as loopback.
  const std::string authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.find('@') != std::string::npos) return false;
  std::string host;
  if (!authority.empty() && authority[0] == '[')
    host = authority.substr(0, authority.find(']') + 1);
  else
    host = authority.substr(0, authority.find(':'));
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

Status check_endpoint(const std::string& url) {
  if (url.rfind("https://", 0) == 0) return {};
  if (url.rfind("http://", 0) != 0) return Error("only https endpoints are allowed");
  if (is_loopback_url(url)) return {};
  return Error("plain http is only allowed for loopback hosts");
}

} // namespace vl
