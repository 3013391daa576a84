#pragma once
// Finds credentials in a draft before it leaves the machine: vendor formats (checked where
// they carry a checksum), values named as passwords or secrets, Kubernetes Secret data, the
// user's stored key and the user's own rules. A guard that cries wolf gets switched off, so
// stand-ins and references pass.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace vl {

struct SecretHit {
  // What was found, as it reads after "looks like": "an AWS secret access key".
  std::string kind;
  // 1-based; lines end at "\n".
  size_t line = 0;
  // The rule that found it: a catalogue id, "stored-key", "kubernetes-secret" or "user:NAME".
  std::string rule;
};

// Rules and allowed values the user adds in guard.conf.
class GuardRules {
public:
  GuardRules();
  ~GuardRules();
  GuardRules(GuardRules&&) noexcept;
  GuardRules& operator=(GuardRules&&) noexcept;

  // `name` is a label of letters, digits, spaces, '_', '.' or '-'; the pattern is RE2 syntax.
  // Its first group, if any, is what is judged against the allowed values.
  Status add_rule(std::string_view name, std::string_view pattern);
  // A found value equal to `value` passes.
  void allow_value(std::string_view value);
  // A found value the pattern matches in full passes.
  Status allow_pattern(std::string_view pattern);

  bool allows(std::string_view value) const;
  bool empty() const;

  struct Impl;
  const Impl& impl() const { return *impl_; }

private:
  std::unique_ptr<Impl> impl_;
};

// Every credential in `text`, by position; where two findings overlap, the more specific
// one. `own_key` is the user's stored Anthropic key (empty when none); it is looked for
// anywhere in the text. Linear in the size of the text: no backtracking matcher runs on it.
std::vector<SecretHit> find_secrets(std::string_view text, std::string_view own_key = {},
                                    const GuardRules* user = nullptr);
// The first of them.
std::optional<SecretHit> find_secret(std::string_view text, std::string_view own_key = {},
                                     const GuardRules* user = nullptr);

// "Not sent: line 3 looks like … Remove it and try again." Never holds the secret.
std::string refusal_message(const SecretHit& hit);
// "line 3: a Hugging Face token". Never holds the secret.
std::string finding_line(const SecretHit& hit);

// The vendors and formats the built-in rules know, as the settings page names them.
std::vector<std::string_view> secret_families();

// Lines in `text` as find_secret counts them.
size_t line_count(std::string_view text);

} // namespace vl
