#include "engine/secret_scan_checks.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>

#include <nlohmann/json.hpp>

namespace vl::scan {

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool contains_nocase(std::string_view s, std::string_view word) {
  return std::search(s.begin(), s.end(), word.begin(), word.end(),
                     [](char a, char b) { return lower(a) == lower(b); }) != s.end();
}

bool starts_nocase(std::string_view s, std::string_view word) {
  return s.size() >= word.size() && contains_nocase(s.substr(0, word.size()), word);
}

bool has_run(std::string_view s, size_t n) {
  size_t run = 1;
  for (size_t i = 1; i < s.size(); ++i) {
    run = s[i] == s[i - 1] ? run + 1 : 1;
    if (run >= n) return true;
  }
  return false;
}

// "abcdef", "123456": keyboards and tutorials, not random generators.
bool has_sequence(std::string_view s, size_t n) {
  size_t run = 1;
  for (size_t i = 1; i < s.size(); ++i) {
    run = s[i] == s[i - 1] + 1 && std::isalnum(static_cast<unsigned char>(s[i])) ? run + 1 : 1;
    if (run >= n) return true;
  }
  return false;
}

bool all_hex(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

struct Classes {
  bool upper = false, lower = false, digit = false, other = false;
  int count() const { return int(upper) + int(lower) + int(digit) + int(other); }
};

Classes classes_of(std::string_view s) {
  Classes k;
  for (char c : s) {
    k.upper |= c >= 'A' && c <= 'Z';
    k.lower |= c >= 'a' && c <= 'z';
    k.digit |= c >= '0' && c <= '9';
    k.other |= !std::isalnum(static_cast<unsigned char>(c));
  }
  return k;
}

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+' || c == '-') return 62;
  if (c == '/' || c == '_') return 63;
  return -1;
}

uint32_t crc32(std::string_view s) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : s) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

std::string base62(uint32_t v, size_t width) {
  static constexpr std::string_view kDigits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  std::string out(width, '0');
  for (size_t i = width; i-- > 0 && v;) {
    out[i] = kDigits[v % 62];
    v /= 62;
  }
  return out;
}

// Words people type where the real value would go.
bool stand_in(std::string_view v) {
  static constexpr std::array<std::string_view, 20> kWords = {
      "changeme", "change_me",    "change-me",   "password", "passwd",  "secret", "example",
      "sample",   "dummy",        "placeholder", "redacted", "your",    "xxx",    "***",
      "...",      "\xE2\x80\xA6", "todo",        "fixme",    "replace", "token"};
  return std::any_of(kWords.begin(), kWords.end(), [&](auto w) { return contains_nocase(v, w); });
}

// Where the value is looked up rather than written: ${VAR}, $(cmd), {{ … }}, <password>,
// os.environ[…], process.env.X, a call or a dotted name in code.
bool reference(std::string_view v, bool quoted) {
  static constexpr std::array<std::string_view, 12> kMarks = {
      "${", "$(", "{{", "%(", "environ", "getenv", "process.env", "env(", "env[", "secrets.", "vault:", "!ref"};
  if (v.front() == '$' || v.front() == '<' || v.front() == '!' || v.front() == '@') return true;
  if (std::any_of(kMarks.begin(), kMarks.end(), [&](auto m) { return contains_nocase(v, m); })) return true;
  // A file, a folder or an address: credentials in URLs have their own rule.
  if (v.front() == '/' || v.substr(0, 2) == "./" || v.substr(0, 3) == "../" || v.substr(0, 2) == "~/" ||
      v.find("://") != std::string_view::npos)
    return true;
  // An encoded space: a label or a phrase ("Root%20CA%20Certificates").
  if (v.find("%20") != std::string_view::npos) return true;
  if (quoted) return false;
  // A bare value with brackets, "->", "::" or a leading "*" or "&" is code: a call, a
  // template, a member, a dereference.
  if (v.find_first_of("()<>[]{}") != std::string_view::npos || v.find("->") != std::string_view::npos ||
      v.find("::") != std::string_view::npos || v.front() == '*' || v.front() == '&')
    return true;
  const bool ident_chain = std::all_of(v.begin(), v.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '(' || c == ')' || c == '[' ||
           c == ']' || c == '"' || c == '\'';
  });
  const bool call_or_member = v.find_first_of(".([") != std::string_view::npos;
  return std::isalpha(static_cast<unsigned char>(v.front())) && ident_chain && call_or_member;
}

} // namespace

double entropy(std::string_view s) {
  if (s.empty()) return 0;
  std::array<size_t, 256> n{};
  for (unsigned char c : s) ++n[c];
  double h = 0;
  for (size_t k : n)
    if (k) {
      const double p = double(k) / double(s.size());
      h -= p * std::log2(p);
    }
  return h;
}

bool placeholder(std::string_view s) {
  // Random hex has runs of four often enough to matter; runs of six, hardly ever.
  const size_t run = all_hex(s) ? 6 : 4;
  return has_run(s, run) || has_sequence(s, 6) || contains_nocase(s, "example") || contains_nocase(s, "your") ||
         contains_nocase(s, "dummy") || contains_nocase(s, "redacted");
}

bool random_token(std::string_view s) { return !placeholder(s) && classes_of(s).count() >= 2; }

bool crc32_base62_valid(std::string_view token) {
  const size_t us = token.find('_');
  if (us == std::string_view::npos || token.size() - us - 1 != 36) return false;
  const std::string_view body = token.substr(us + 1, 30), check = token.substr(us + 31);
  return base62(crc32(body), 6) == check;
}

bool bech32_valid(std::string_view key) {
  static constexpr std::string_view kCharset = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";
  const size_t sep = key.rfind('1');
  if (sep == std::string_view::npos || sep == 0 || key.size() - sep < 7) return false;
  uint32_t chk = 1;
  auto step = [&](uint32_t v) {
    static constexpr std::array<uint32_t, 5> kGen = {0x3b6a57b2, 0x26508e6d, 0x1ea119fa, 0x3d4233dd, 0x2a1462b3};
    const uint32_t top = chk >> 25;
    chk = ((chk & 0x1ffffff) << 5) ^ v;
    for (int i = 0; i < 5; ++i)
      if ((top >> i) & 1) chk ^= kGen[size_t(i)];
  };
  for (size_t i = 0; i < sep; ++i) step(uint32_t(static_cast<unsigned char>(lower(key[i]))) >> 5);
  step(0);
  for (size_t i = 0; i < sep; ++i) step(uint32_t(static_cast<unsigned char>(lower(key[i]))) & 31);
  for (size_t i = sep + 1; i < key.size(); ++i) {
    const size_t v = kCharset.find(lower(key[i]));
    if (v == std::string_view::npos) return false;
    step(uint32_t(v));
  }
  return chk == 1;
}

std::optional<std::string> base64_decode(std::string_view s) {
  while (!s.empty() && s.back() == '=') s.remove_suffix(1);
  std::string out;
  unsigned buf = 0;
  int bits = 0;
  for (char c : s) {
    const int v = base64_value(c);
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

bool signed_jwt(std::string_view token, std::string_view before) {
  while (!before.empty() && (before.back() == ' ' || before.back() == '\t')) before.remove_suffix(1);
  if (before.size() >= 5 && starts_nocase(before.substr(before.size() - 5), "basic")) return false;
  auto header = base64_decode(token.substr(0, token.find('.')));
  if (!header) return false;
  const auto j = nlohmann::json::parse(*header, nullptr, /*allow_exceptions=*/false);
  if (!j.is_object()) return false;
  auto alg = j.find("alg");
  return alg != j.end() && alg->is_string() && alg->get_ref<const std::string&>() != "none";
}

bool discord_token(std::string_view token) {
  const auto id = base64_decode(token.substr(0, token.find('.')));
  return id && id->size() >= 17 && std::all_of(id->begin(), id->end(), [](char c) { return c >= '0' && c <= '9'; });
}

// AWS key ids are base32; AKIA ids without a digit exist, other prefixes read like words without one.
bool aws_key_id(std::string_view s) {
  if (placeholder(s)) return false;
  const Classes k = classes_of(s.substr(4));
  return s.substr(0, 4) == "AKIA" || k.count() >= 2;
}

bool aws_secret(std::string_view s) {
  const Classes k = classes_of(s);
  return !placeholder(s) && k.upper && k.lower && k.digit;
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

// Thresholds (the unit tests hold a case on each side of every one):
// - 8 characters: shorter values are flags, ports, booleans and stand-ins far more often
//   than passwords, and a guessable password gains little from being held back;
// - 2.5 bits per character: below it a value repeats a few characters ("aaaa1111");
// - two character classes, or 20 characters at 3.5 bits: a lone class is a word, unless it
//   is a long random string;
// - a bare value (no quotes: code, a command line, prose) is a name or a word unless it holds
//   a digit; random tokens of 16 characters or more lack one less than once in 10.
bool named_value(std::string_view v, bool quoted) {
  if (v.empty() || reference(v, quoted) || stand_in(v) || placeholder(v)) return false;
  if (v.size() < 8 || entropy(v) < 2.5) return false;
  const Classes k = classes_of(v);
  if (k.count() < 2 && !(v.size() >= 20 && entropy(v) >= 3.5)) return false;
  return quoted || k.digit;
}

bool user_password(std::string_view pair) {
  const size_t colon = pair.find(':');
  if (colon == std::string_view::npos) return false;
  return named_value(pair.substr(colon + 1), /*quoted=*/true);
}

} // namespace vl::scan
