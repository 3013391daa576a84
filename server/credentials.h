#pragma once
// The operator's Anthropic key and the team tokens.
#include <optional>
#include <set>
#include <string>

#include "common/error.h"

namespace vl::server {

// --key-file, else $CREDENTIALS_DIRECTORY/anthropic-key (systemd's LoadCredential), else
// $ANTHROPIC_API_KEY. None when none is set; an error when a named file cannot be used.
Result<std::optional<std::string>> load_api_key(const std::optional<std::string>& key_file);

// Team tokens: one a line, either the token itself or "sha256:" and its hex digest (either
// case, spaces around it ignored); blank lines and lines starting with '#' are skipped. Any
// other line is an error naming its number.
class TeamTokens {
public:
  static Result<TeamTokens> load(const std::string& path);
  static Result<TeamTokens> from_text(const std::string& text);
  // The token's id for logs and limits (a prefix of its digest), or none when unknown.
  std::optional<std::string> identify(const std::string& token) const;
  size_t size() const { return digests_.size(); }

private:
  std::set<std::string> digests_; // hex
};

std::string sha256_hex(const std::string& data);

} // namespace vl::server
