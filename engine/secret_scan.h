#pragma once
// Finds credentials in a draft before it leaves the machine. High-confidence formats only:
// a guard that cries wolf gets switched off.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vl {

struct SecretHit {
  // What was found, as it reads after "looks like": "an AWS secret access key".
  std::string_view kind;
  // 1-based; lines end at "\n".
  size_t line = 0;
};

// The first credential in `text`, by position, or none. `own_key` is the user's stored
// Anthropic key (empty when none); it is looked for anywhere in the text. Linear in the size
// of the text: no backtracking matcher runs on it.
std::optional<SecretHit> find_secret(std::string_view text, std::string_view own_key = {});

// "Not sent: line 3 looks like … Remove it and try again." Never holds the secret.
std::string refusal_message(const SecretHit& hit);

// Lines in `text` as find_secret counts them.
size_t line_count(std::string_view text);

} // namespace vl
