#pragma once
// Pieces the scanner's files share: candidates of one pattern, findings before overlaps
// are resolved, Kubernetes Secret data and the user's rules.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <re2/re2.h>

#include "engine/secret_scan.h"

namespace vl {

struct GuardRules::Impl {
  struct Named {
    std::string name;
    std::unique_ptr<RE2> re;
  };
  std::vector<Named> rules;
  std::vector<std::string> values;
  std::vector<std::unique_ptr<RE2>> patterns;
};

namespace scan {

// Byte-wise: the rules are ASCII, and invalid UTF-8 in a draft must not stop a match.
RE2::Options byte_options();

struct Candidate {
  size_t begin = 0, end = 0; // what is reported: from the first group to the end of the match
  std::string_view value;    // what is judged: the last group that took part
};

// Every match of `re` in `text`, left to right. `accept` says whether the candidate is a
// credential; the search goes on after an accepted one and from the next byte after a
// rejected one, since a credential may start inside a rejected candidate.
void each_candidate(const RE2& re, std::string_view text, const std::function<bool(const Candidate&)>& accept);

struct Finding {
  size_t begin = 0, end = 0;
  size_t priority = 0; // lower wins an overlap
  SecretHit hit;
};

struct Span {
  size_t begin = 0, end = 0;
};

// Values under "data:" (base64-decoded) and "stringData:" in a Kubernetes Secret. Their
// spans go to `judged`: there the decoded value decides, not the base64 text.
void kubernetes_findings(std::string_view text, const GuardRules* user, size_t priority, std::vector<Finding>& out,
                         std::vector<Span>& judged);

// The user lets the judged value or the whole reported text through.
bool allowed(const GuardRules& user, std::string_view text, const Candidate& c);

void user_findings(std::string_view text, const GuardRules& user, size_t priority, std::vector<Finding>& out);

} // namespace scan
} // namespace vl
