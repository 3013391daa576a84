// The endpoint check and libcurl's URL parser agree: an accepted URL that libcurl parses
// has the scheme the check saw, and a plain-http one has a loopback host in libcurl's
// eyes; a plain-http URL in libcurl's own normal form with a loopback host and no user info
// is accepted (odd spellings such as "http:///127.0.0.1" may be refused: that only fails safe).
#include <curl/curl.h>

#include <cctype>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/endpoints.h"
#include "fuzz/check.h"

namespace {

struct Parsed {
  std::string scheme, host, normal;
  bool user = false;
};

std::string part(CURLU* u, CURLUPart which) {
  char* s = nullptr;
  if (curl_url_get(u, which, &s, 0) != CURLUE_OK || !s) return {};
  std::string out = s;
  curl_free(s);
  return out;
}

// Parsed as the HTTP client's transfer parses CURLOPT_URL.
std::optional<Parsed> curl_parse(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
  if (curl_url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  Parsed p{part(u.get(), CURLUPART_SCHEME), part(u.get(), CURLUPART_HOST), part(u.get(), CURLUPART_URL), false};
  char* s = nullptr;
  for (CURLUPart which : {CURLUPART_USER, CURLUPART_PASSWORD}) {
    if (curl_url_get(u.get(), which, &s, 0) == CURLUE_OK) {
      p.user = true;
      curl_free(s);
    }
  }
  return p;
}

// All of 127.0.0.0/8 is loopback, written as four plain decimal octets (no leading zeros,
// no trailing dot: other spellings may be refused, which only fails safe).
bool loopback_v4(const std::string& host) {
  int octets = 0;
  size_t i = 0;
  for (;;) {
    size_t j = i;
    unsigned value = 0;
    while (j < host.size() && j - i < 3 && host[j] >= '0' && host[j] <= '9') value = value * 10 + (host[j++] - '0');
    if (j == i || value > 255 || (host[i] == '0' && j - i > 1) || (octets == 0 && value != 127)) return false;
    ++octets;
    if (j == host.size()) return octets == 4;
    if (host[j] != '.' || j + 1 == host.size()) return false;
    i = j + 1;
  }
}

bool lower_equals(const std::string& s, std::string_view word) {
  if (s.size() != word.size()) return false;
  for (size_t i = 0; i < s.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != word[i]) return false;
  return true;
}

// Host names compare without regard to case.
bool loopback(const std::string& host) {
  return loopback_v4(host) || lower_equals(host, "localhost") || host == "[::1]";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  const std::string url(fuzz_text(data, size));
  const bool accepted = vl::check_endpoint(url).ok();
  const auto parsed = curl_parse(url);
  if (!parsed) return 0; // libcurl refuses it: the transfer fails whatever the check said
  if (accepted) {
    const std::string scheme = url.starts_with("https://") ? "https" : "http";
    VL_PROPERTY(parsed->scheme == scheme, "same scheme");
    if (scheme == "http") VL_PROPERTY(loopback(parsed->host) && !parsed->user, "plain http goes to loopback only");
  } else if (parsed->normal == url && parsed->scheme == "http" && loopback(parsed->host) && !parsed->user) {
    VL_PROPERTY(false, "a loopback http URL is accepted");
  }
  return 0;
}
