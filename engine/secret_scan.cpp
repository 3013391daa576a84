#include "engine/secret_scan.h"

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>
#include <re2/re2.h>

namespace vl {

namespace {

// Group 1 is where the hit is reported; group 2, when a rule has it, is what `accept` judges
// instead of group 1.
using Accept = bool (*)(std::string_view);

struct Rule {
  std::string_view kind;
  const char* pattern;
  Accept accept;
};

bool has_run(std::string_view s, size_t n) {
  size_t run = 1;
  for (size_t i = 1; i < s.size(); ++i) {
    run = s[i] == s[i - 1] ? run + 1 : 1;
    if (run >= n) return true;
  }
  return false;
}

bool contains_nocase(std::string_view s, std::string_view word) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
  return std::search(s.begin(), s.end(), word.begin(), word.end(),
                     [&](char a, char b) { return lower(a) == lower(b); }) != s.end();
}

int char_classes(std::string_view s) {
  bool up = false, low = false, digit = false;
  for (char c : s) {
    up |= c >= 'A' && c <= 'Z';
    low |= c >= 'a' && c <= 'z';
    digit |= c >= '0' && c <= '9';
  }
  return int(up) + int(low) + int(digit);
}

// Placeholders ("xxxx…", "…EXAMPLE…", "your_token_here") are not credentials.
bool placeholder(std::string_view s) {
  return has_run(s, 4) || contains_nocase(s, "example") || contains_nocase(s, "your");
}

bool random_token(std::string_view s) { return !placeholder(s) && char_classes(s) >= 2; }

// AWS key ids are base32; AKIA ids without a digit exist, other prefixes read like words without one.
bool aws_key_id(std::string_view s) {
  if (placeholder(s)) return false;
  return s.substr(0, 4) == "AKIA" || char_classes(s.substr(4)) >= 2;
}

bool aws_secret(std::string_view s) { return !placeholder(s) && char_classes(s) == 3; }

std::optional<std::string> base64url_decode(std::string_view s) {
  std::string out;
  unsigned buf = 0;
  int bits = 0;
  for (char c : s) {
    int v = c >= 'A' && c <= 'Z'   ? c - 'A'
            : c >= 'a' && c <= 'z' ? c - 'a' + 26
            : c >= '0' && c <= '9' ? c - '0' + 52
            : c == '-'             ? 62
            : c == '_'             ? 63
                                   : -1;
    if (v < 0) return std::nullopt;
    buf = (buf << 6) | unsigned(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(char((buf >> bits) & 0xFF));
    }
  }
  return out;
}

// A signed token's header is a JSON object that names its algorithm.
bool jwt_header(std::string_view token) {
  auto header = base64url_decode(token.substr(0, token.find('.')));
  if (!header) return false;
  const auto j = nlohmann::json::parse(*header, nullptr, /*allow_exceptions=*/false);
  if (!j.is_object()) return false;
  auto alg = j.find("alg");
  return alg != j.end() && alg->is_string() && alg->get_ref<const std::string&>() != "none";
}

bool ends_with_domain(std::string_view host, std::string_view domain) {
  if (host.size() < domain.size() || !contains_nocase(host.substr(host.size() - domain.size()), domain)) return false;
  return host.size() == domain.size() || host[host.size() - domain.size() - 1] == '.';
}

// Names reserved for documentation and tests (RFC 2606): nobody logs in there.
bool documentation_host(std::string_view host) {
  static constexpr std::array<std::string_view, 6> kReserved = {"example.com", "example.org", "example.net",
                                                                "example",     "test",        "invalid"};
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  return std::any_of(kReserved.begin(), kReserved.end(), [&](auto d) { return ends_with_domain(host, d); });
}

// Documentation writes "user:password@host" with stand-ins; a stand-in protects nothing.
// `s` is "password@host".
bool url_password(std::string_view s) {
  const size_t at = s.find('@');
  const std::string_view pw = s.substr(0, at), host = s.substr(at + 1);
  if (documentation_host(host) || pw.size() < 4) return false;
  if (pw.find_first_of("${}<>[]*") != std::string_view::npos) return false;
  if (pw.find("...") != std::string_view::npos || pw.find("\xE2\x80\xA6") != std::string_view::npos) return false;
  static constexpr std::array<std::string_view, 9> kStandIns = {"pass",  "p4ss",   "pwd", "secret", "changeme",
                                                                "token", "passwd", "xxx", "hunter2"};
  for (auto w : kStandIns)
    if (contains_nocase(pw, w)) return false;
  return !has_run(pw, 3);
}

// A key block's header line followed (after optional "Name: value" headers) by key material.
// "\n" may also be the two characters of a JSON escape.
#define VL_NL R"re((?:\r?\n|(?:\\r)?\\n))re"

const std::array<Rule, 15> kRules = {{
    {"a private key",
     R"re((-----BEGIN (?:RSA |EC |DSA |OPENSSH |ENCRYPTED |PGP )?PRIVATE KEY(?: BLOCK)?-----)[ \t]*)re" VL_NL
     R"re((?:[ \t]*[A-Za-z-]+:[^\n\\]*)re" VL_NL R"re()*(?:[ \t]*)re" VL_NL R"re()?[ \t]*[A-Za-z0-9+/]{40})re",
     nullptr},
    {"an AWS access key ID", R"re(\b((?:AKIA|ASIA|ABIA|ACCA)[A-Z2-7]{16})\b)re", aws_key_id},
    {"an AWS secret access key",
     R"re(((?i:aws[_.-]?secret[_.-]?(?:access[_.-]?)?key|secret[_.-]?access[_.-]?key)["']?\s*(?:[:=]|=>|:=)?\s*["']?)re"
     R"re(([A-Za-z0-9/+]{40}))(?:[^A-Za-z0-9/+=]|$))re",
     aws_secret},
    {"an Anthropic API key", R"re(\b(sk-ant-[a-z]{2,8}[0-9]{2}-[A-Za-z0-9_-]{32,}))re", random_token},
    {"an OpenAI API key", R"re(\b(sk-(?:proj-|svcacct-|admin-)?[A-Za-z0-9_-]{16,}T3BlbkFJ[A-Za-z0-9_-]{16,}))re",
     random_token},
    {"an OpenAI API key", R"re(\b(sk-(?:proj|svcacct|admin)-[A-Za-z0-9_-]{40,}))re", random_token},
    {"a GitHub token", R"re(\b((?:ghp|gho|ghu|ghs|ghr)_[A-Za-z0-9]{36})\b)re", random_token},
    {"a GitHub token", R"re(\b(github_pat_[A-Za-z0-9]{22}_[A-Za-z0-9]{59})\b)re", random_token},
    {"a GitLab token", R"re(\b(gl(?:pat|dt|rt|ptt|cbt|ft|soat|imt)-[A-Za-z0-9_-]{20,}))re", random_token},
    {"a Slack token", R"re(\b(xox[abpoers]-[0-9]{8,}-[0-9A-Za-z-]{8,}))re", random_token},
    {"a Slack webhook URL", R"re((https://hooks\.slack\.com/services/T[A-Z0-9]{6,}/B[A-Z0-9]{6,}/[A-Za-z0-9]{20,}))re",
     random_token},
    {"a Stripe live secret key", R"re(\b((?:sk|rk)_live_[0-9A-Za-z]{24,}))re", random_token},
    {"a Google API key", R"re(\b(AIza[0-9A-Za-z_-]{35})(?:[^0-9A-Za-z_-]|$))re", random_token},
    {"a JSON Web Token", R"re(\b(eyJ[A-Za-z0-9_-]{8,}\.eyJ[A-Za-z0-9_-]{8,}\.[A-Za-z0-9_-]{16,}))re", jwt_header},
    {"a URL with a password",
     R"re(\b([A-Za-z][A-Za-z0-9+.-]{1,20}://[^\s/?#@:'"<>`]+:([^\s/?#@'"<>`]+@[A-Za-z0-9.\[\]-]+)))re", url_password},
}};

#undef VL_NL

struct Compiled {
  const Rule* rule;
  std::unique_ptr<RE2> re;
};

const std::vector<Compiled>& compiled() {
  static const std::vector<Compiled> all = [] {
    RE2::Options opt;
    // Byte-wise: the rules are ASCII, and invalid UTF-8 in a draft must not stop a match.
    opt.set_encoding(RE2::Options::EncodingLatin1);
    std::vector<Compiled> v;
    for (const auto& r : kRules) v.push_back({&r, std::make_unique<RE2>(r.pattern, opt)});
    return v;
  }();
  return all;
}

// Where the rule's first accepted match is reported, or npos.
size_t first_match(const Compiled& c, std::string_view text) {
  const int groups = std::min(3, 1 + c.re->NumberOfCapturingGroups());
  re2::StringPiece m[3];
  size_t pos = 0;
  while (pos <= text.size() &&
         c.re->Match(re2::StringPiece(text.data(), text.size()), pos, text.size(), RE2::UNANCHORED, m, groups)) {
    const re2::StringPiece judged = groups == 3 ? m[2] : m[1];
    if (!c.rule->accept || c.rule->accept(std::string_view(judged.data(), judged.size())))
      return size_t(m[1].data() - text.data());
    // Resume past this match: a resumed search never scans the same bytes twice.
    pos = size_t(m[0].data() - text.data()) + std::max<size_t>(m[0].size(), 1);
  }
  return std::string_view::npos;
}

size_t line_at(std::string_view text, size_t offset) {
  return 1 + size_t(std::count(text.begin(), text.begin() + std::ptrdiff_t(offset), '\n'));
}

// A stored key shorter than this would match ordinary words.
constexpr size_t kOwnKeyMin = 8;

} // namespace

std::optional<SecretHit> find_secret(std::string_view text, std::string_view own_key) {
  size_t best = std::string_view::npos;
  std::string_view kind;
  if (own_key.size() >= kOwnKeyMin) {
    best = text.find(own_key);
    kind = "your stored Anthropic API key";
  }
  for (const auto& c : compiled()) {
    const size_t at = first_match(c, text);
    if (at < best) {
      best = at;
      kind = c.rule->kind;
    }
  }
  if (best == std::string_view::npos) return std::nullopt;
  return SecretHit{kind, line_at(text, best)};
}

std::string refusal_message(const SecretHit& hit) {
  return "Not sent: line " + std::to_string(hit.line) + " looks like " + std::string(hit.kind) +
         ". Remove it and try again.";
}

size_t line_count(std::string_view text) { return line_at(text, text.size()); }

} // namespace vl
