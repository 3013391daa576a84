/*
 * Loads the operator's API key and the team tokens, and hashes with SHA-256 through OpenSSL's EVP
 * interface. Team tokens are kept only as lowercase hex digests in a set, whether the file gave
 * the token or its digest. identify hashes the offered token and looks that digest up. read_file
 * and trim serve both loaders.
 */
#include "server/credentials.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <openssl/evp.h>

#include "engine/endpoints.h"

namespace vl::server {

namespace {

// Reads the whole file as bytes. Failing to open and failing to read give different messages, and
// an empty file yields an empty string.
Result<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error("cannot open " + path);
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) return Error("cannot read " + path);
  return s.str();
}

// Strips spaces, tabs, CR and LF from the end but only spaces and tabs from the start, so "  abc
// \r\n" becomes "abc". An all-blank string becomes empty.
std::string trim(std::string s) {
  const auto last = s.find_last_not_of(" \t\r\n");
  s.erase(last == std::string::npos ? 0 : last + 1);
  const auto first = s.find_first_not_of(" \t");
  return first == std::string::npos ? std::string() : s.substr(first);
}

} // namespace

// Hex-encodes each byte high nibble first in lowercase, so a SHA-256 digest gives 64 characters,
// the form is_hex_digest and identify expect.
std::string sha256_hex(const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    out += hex[md[i] >> 4];
    out += hex[md[i] & 15];
  }
  return out;
}

Result<std::optional<std::string>> load_api_key(const std::optional<std::string>& key_file) {
  std::optional<std::string> path = key_file;
  if (!path) {
    if (const char* dir = std::getenv("CREDENTIALS_DIRECTORY"); dir && *dir) {
      const std::string p = std::string(dir) + "/anthropic-key";
      // The credential file is used only when it opens, and an absent one falls through to the
      // environment. An explicit --key-file that cannot be read is an error instead.
      if (std::ifstream(p)) path = p;
    }
  }
  std::string key;
  if (path) {
    auto text = read_file(*path);
    if (!text) return text.error().wrap("read the API key");
    key = trim(*text);
  } else if (const char* env = std::getenv("ANTHROPIC_API_KEY"); env && *env) {
    key = trim(env);
  } else {
    return std::optional<std::string>();
  }
  // The key travels as a header: never let a stray byte change the request.
  if (key.empty() || !valid_header_value(key)) return Error("the API key is empty or holds control characters");
  return std::optional<std::string>(key);
}

namespace {

bool is_hex_digest(const std::string& s) {
  return s.size() == 64 && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

} // namespace

Result<TeamTokens> TeamTokens::from_text(const std::string& text) {
  TeamTokens t;
  std::istringstream in(text);
  std::string line;
  // Numbers count every line, blank and comment lines included, so an error names the line as an
  // editor shows it.
  for (int number = 1; std::getline(in, line); ++number) {
    line = trim(line);
    if (line.empty() || line[0] == '#') continue;
    const std::string where = "line " + std::to_string(number);
    // A line that would never match is refused at start rather than ignored.
    if (lower(line.substr(0, 7)) == "sha256:") {
      const std::string digest = lower(trim(line.substr(7)));
      if (!is_hex_digest(digest)) return Error(where + ": sha256: wants 64 hex digits");
      t.digests_.insert(digest);
    } else if (line.find_first_of(" \t") != std::string::npos || !valid_header_value(line)) {
      return Error(where + ": a token holds no spaces or control characters");
    } else {
      t.digests_.insert(sha256_hex(line));
    }
  }
  return t;
}

Result<TeamTokens> TeamTokens::load(const std::string& path) {
  auto text = read_file(path);
  if (!text) return text.error().wrap("read the team tokens");
  auto t = from_text(*text);
  if (!t) return t.error().wrap("read the team tokens in " + path);
  // from_text accepts a text without tokens; only this loader refuses one, so a tokens file
  // holding nothing but comments stops the start.
  if (t->size() == 0) return Error(path + " holds no token").wrap("read the team tokens");
  return t;
}

std::optional<std::string> TeamTokens::identify(const std::string& token) const {
  // Compared as digests, so the time taken says nothing about the stored tokens.
  const std::string d = sha256_hex(token);
  if (!digests_.count(d)) return std::nullopt;
  return d.substr(0, 12);
}

} // namespace vl::server
