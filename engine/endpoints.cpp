/*
 * Supplies the request targets and headers for the Anthropic and hosted services, and the URL
 * rules that decide where a request may go. parse_url is the shared parser. The anonymous helpers
 * recognise dotted IPv4 and bracketed IPv6 hosts, and is_private_host and is_loopback_url classify
 * hosts from them. check_model_endpoint and check_endpoint turn those classifications into errors
 * that callers pass on before sending anything.
 */
#include "engine/endpoints.h"

#include <array>
#include <cstdlib>

#include "common/config.h"
#include "common/files.h"
#include "common/text.h"
#include "engine/service_config.h"

namespace vl {

Endpoints Endpoints::from_env() {
  Endpoints e;
  // The service file is read first, so the environment variables below override its URL; its token
  // is taken as is, absent or not.
  if (auto svc = load_service_config(config_dir())) {
    if (svc->url) e.hosted = *svc->url;
    e.hosted_token = svc->token;
  }
  // An empty variable counts as unset and keeps the earlier value.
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
  // Bytes 0x80 and above pass, so UTF-8 text is accepted; only ASCII control characters and DEL
  // are refused.
  for (unsigned char c : value)
    if (c < 0x20 || c == 0x7F) return false;
  return true;
}

std::optional<UrlParts> parse_url(const std::string& url) {
  UrlParts u;
  const std::string lower = ascii_lower(url.substr(0, 8));
  size_t start = 0;
  if (lower.rfind("https://", 0) == 0) {
    u.scheme = "https";
    start = 8;
  } else if (lower.rfind("http://", 0) == 0) {
    u.scheme = "http";
    start = 7;
  } else {
    return std::nullopt;
  }
  const size_t end = url.find_first_of("/?#", start);
  // The authority ends at the first '/', '?' or '#'.
  const std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  if (authority.empty() || authority.find('@') != std::string::npos) return std::nullopt;
  std::string rest;
  // A bracketed host keeps its brackets and ends at the first ']'; "[::1]:8080" gives host "[::1]"
  // and rest ":8080".
  if (authority[0] == '[') {
    const size_t close = authority.find(']');
    if (close == std::string::npos) return std::nullopt;
    u.host = ascii_lower(authority.substr(0, close + 1));
    rest = authority.substr(close + 1);
  } else {
    const size_t colon = authority.find(':');
    // Without a colon, substr with npos takes the whole authority as the host and rest stays
    // empty.
    u.host = ascii_lower(authority.substr(0, colon));
    rest = colon == std::string::npos ? "" : authority.substr(colon);
  }
  if (u.host.empty() || u.host == "[]") return std::nullopt;
  if (!rest.empty()) {
    // A port must be one or more digits after the colon: "h:" and "h:8a" are refused, while
    // "h:99999" is kept as written.
    if (rest[0] != ':' || rest.size() == 1 || rest.find_first_not_of("0123456789", 1) != std::string::npos)
      return std::nullopt;
    u.port = rest.substr(1);
  }
  if (end != std::string::npos && url[end] == '/') u.path = url.substr(end, url.find_first_of("?#", end) - end);
  return u;
}

std::string url_origin(const UrlParts& url) {
  return url.scheme + "://" + url.host + (url.port.empty() ? "" : ":" + url.port);
}

namespace {

std::optional<std::array<int, 4>> ipv4_octets(const std::string& host) {
  std::array<int, 4> o{};
  size_t i = 0;
  // Each octet takes at most three digits, so "1234.0.0.1" fails when the fourth digit is not the
  // expected dot.
  for (int n = 0; n < 4; ++n) {
    if (n > 0 && (i >= host.size() || host[i++] != '.')) return std::nullopt;
    const size_t from = i;
    int v = 0;
    while (i < host.size() && host[i] >= '0' && host[i] <= '9' && i - from < 3) v = v * 10 + (host[i++] - '0');
    // "010" is octal to the system's resolver and "09" a name to look up: neither is this address.
    if (i == from || v > 255 || (host[from] == '0' && i - from > 1)) return std::nullopt;
    o[n] = v;
  }
  if (i != host.size()) return std::nullopt;
  return o;
}

// The first 16 bits of a bracketed IPv6 literal, when it has a full first group.
std::optional<unsigned> ipv6_first_group(const std::string& host) {
  if (host.size() < 3 || host.front() != '[') return std::nullopt;
  const std::string inner = host.substr(1, host.size() - 2);
  const size_t colon = inner.find(':');
  // The first group must be one to four hex digits before a colon; "[::1]" has a colon at position
  // zero and gives none.
  if (colon == 0 || colon == std::string::npos || colon > 4) return std::nullopt;
  unsigned v = 0;
  for (size_t i = 0; i < colon; ++i) {
    const char c = inner[i];
    if (c >= '0' && c <= '9')
      v = v * 16 + unsigned(c - '0');
    else if (c >= 'a' && c <= 'f')
      v = v * 16 + unsigned(c - 'a' + 10);
    else
      return std::nullopt;
  }
  return v;
}

bool is_loopback_host(const std::string& host) {
  if (host == "localhost" || host == "[::1]") return true;
  const auto o = ipv4_octets(host);
  // Any 127.x.y.z counts, not only 127.0.0.1.
  return o && (*o)[0] == 127;
}

} // namespace

bool is_loopback_url(const std::string& url) {
  const auto u = parse_url(url);
  return u && is_loopback_host(u->host);
}

bool is_private_host(const std::string& host) {
  if (is_loopback_host(host)) return true;
  if (auto o = ipv4_octets(host)) {
    const auto& a = *o;
    return a[0] == 10 || (a[0] == 172 && a[1] >= 16 && a[1] <= 31) || (a[0] == 192 && a[1] == 168) ||
           (a[0] == 169 && a[1] == 254);
  }
  // For "[fe9a::1]" the group is 0xfe9a, and masking with 0xffc0 leaves 0xfe80; for "[fd12::1]",
  // masking 0xfd12 with 0xfe00 leaves 0xfc00.
  if (auto g = ipv6_first_group(host)) return (*g & 0xffc0u) == 0xfe80u || (*g & 0xfe00u) == 0xfc00u;
  return false;
}

Status check_model_endpoint(const std::string& url, bool sends_key) {
  const auto u = parse_url(url);
  if (!u) return Error("the model server's URL must begin with http:// or https:// and name a host");
  // https passes before the host is classified, so any public name is allowed over it.
  if (u->scheme == "https") return {};
  if (!is_private_host(u->host))
    return Error("plain http is only allowed to this computer or a private network; use https for " + u->host);
  if (sends_key && !is_loopback_host(u->host))
    return Error("the API key is not sent over plain http to " + u->host +
                 "; use https, or remove the key if the server needs none");
  return {};
}

Status check_endpoint(const std::string& url) {
  // Here the scheme is compared as written, so only lower-case prefixes are recognised.
  if (url.rfind("https://", 0) == 0) return {};
  if (url.rfind("http://", 0) != 0) return Error("only https endpoints are allowed");
  if (is_loopback_url(url)) return {};
  return Error("plain http is only allowed for loopback hosts");
}

} // namespace vl
