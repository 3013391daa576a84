/*
 * Scans a draft with the built-in rule catalogue, the stored-key search, the Kubernetes scanner
 * and the user's rules, and merges the results into hits ordered by position. A regex set compiled
 * once picks the catalogue rules that occur in the text. Each picked rule then runs its own
 * pattern, and every value it finds must clear the rule's entropy floor and format check and must
 * not be allowed by the user's rules. Each finding carries a priority: 0 for the stored key,
 * catalogue index plus one for a rule, and values after the catalogue for the Kubernetes and user
 * scanners. resolve keeps the lowest priority among overlapping findings, and find_secrets numbers
 * lines in one forward pass.
 */
#include "engine/secret_scan.h"

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include <re2/re2.h>
#include <re2/set.h>

#include "engine/secret_scan_checks.h"
#include "engine/secret_scan_internal.h"

namespace vl {

namespace {

// Selects the validation passes() applies to a value after its pattern has matched.
enum class Check {
  none,
  token,
  crc32_base62,
  bech32,
  jwt,
  discord,
  aws_key_id,
  aws_secret,
  url_password,
  named_quoted,
  named_bare,
  user_password,
  basic_auth,
};

// id becomes SecretHit::rule, kind becomes SecretHit::kind, and family is listed by
// secret_families. A min_entropy of 0 turns the entropy floor off.
struct Rule {
  std::string_view id;
  std::string_view family;
  std::string_view kind;
  const char* pattern;
  Check check;
  double min_entropy;
};

#include "engine/secret_scan_catalogue.inc"

// A rule's index plus one is its priority in resolve, so of two overlapping findings the earlier
// catalogue entry wins.
constexpr size_t kRules = std::size(kCatalogue);

// These are the generic, name-based rules; they give way to vendor formats and to Kubernetes value
// spans.
bool named(Check c) {
  return c == Check::named_quoted || c == Check::named_bare || c == Check::user_password || c == Check::basic_auth;
}

struct Compiled {
  std::vector<std::unique_ptr<RE2>> rules;
  std::unique_ptr<RE2::Set> set;
};

// Built once, on first use, as a function-local static. The set and the rules are filled from the
// catalogue in the same order, so set id i refers to rules[i] and kCatalogue[i].
const Compiled& compiled() {
  static const Compiled all = [] {
    const RE2::Options opt = scan::byte_options();
    Compiled c;
    c.set = std::make_unique<RE2::Set>(opt, RE2::UNANCHORED);
    for (const auto& r : kCatalogue) {
      c.rules.push_back(std::make_unique<RE2>(r.pattern, opt));
      c.set->Add(r.pattern, nullptr);
    }
    c.set->Compile();
    return c;
  }();
  return all;
}

// The rules whose pattern occurs somewhere in `text`, in one pass. Should the set's automaton
// run out of memory, every rule is tried: slower, never blind.
std::vector<int> candidates(std::string_view text) {
  std::vector<int> ids;
  RE2::Set::ErrorInfo err{};
  // Any other failure, or no match, leaves ids empty, so no catalogue rule runs on the text.
  if (!compiled().set->Match(re2::StringPiece(text.data(), text.size()), &ids, &err) &&
      err.kind == RE2::Set::kOutOfMemory) {
    ids.resize(kRules);
    for (size_t i = 0; i < kRules; ++i) ids[i] = int(i);
  }
  // Sorting makes the rules run, and append findings, in catalogue order.
  std::sort(ids.begin(), ids.end());
  return ids;
}

// A value a vendor rule has a format for is that rule's to judge: a GitHub token with a bad
// checksum is no password either.
bool vendor_format(std::string_view value) {
  std::vector<int> ids;
  // Errors are not inspected here; a failed match yields no ids, and the value is then judged by
  // its named check.
  compiled().set->Match(re2::StringPiece(value.data(), value.size()), &ids);
  return std::any_of(ids.begin(), ids.end(), [](int i) { return !named(kCatalogue[i].check); });
}

bool basic_credentials(std::string_view b64) {
  const auto decoded = scan::base64_decode(b64);
  return decoded && scan::user_password(*decoded);
}

// The steps run in order: entropy floor, then yielding to vendor formats, then the rule's own
// check. `before` is needed only by the JWT check.
bool passes(const Rule& r, std::string_view v, std::string_view before) {
  if (r.min_entropy > 0 && scan::entropy(v) < r.min_entropy) return false;
  if (named(r.check) && vendor_format(v)) return false;
  switch (r.check) {
  case Check::none: return true;
  case Check::token: return scan::random_token(v);
  case Check::crc32_base62: return scan::crc32_base62_valid(v);
  case Check::bech32: return scan::bech32_valid(v);
  case Check::jwt: return scan::signed_jwt(v, before);
  case Check::discord: return scan::discord_token(v);
  case Check::aws_key_id: return scan::aws_key_id(v);
  case Check::aws_secret: return scan::aws_secret(v);
  case Check::url_password: return scan::url_password(v);
  case Check::named_quoted: return scan::named_value(v, /*quoted=*/true);
  case Check::named_bare: return scan::named_value(v, /*quoted=*/false);
  case Check::user_password: return scan::user_password(v);
  case Check::basic_auth: return basic_credentials(v);
  }
  return false;
}

void rule_findings(size_t index, std::string_view text, const GuardRules* user, std::vector<scan::Finding>& out) {
  const Rule& rule = kCatalogue[index];
  scan::each_candidate(*compiled().rules[index], text, [&](const scan::Candidate& c) {
    const size_t at = size_t(c.value.data() - text.data());
    // Up to 16 bytes preceding the value: at 5 this is text[0,5), at 40 it is text[24,40).
    const std::string_view before = text.substr(at - std::min<size_t>(at, 16), std::min<size_t>(at, 16));
    if (!passes(rule, c.value, before) || (user && scan::allowed(*user, text, c))) return false;
    // The line number stays 0 here; find_secrets fills it in after resolve.
    out.push_back({c.begin, c.end, index + 1, SecretHit{std::string(rule.kind), 0, std::string(rule.id)}});
    return true;
  });
}

// A stored key shorter than this would match ordinary words.
constexpr size_t kOwnKeyMin = 8;

void own_key_findings(std::string_view text, std::string_view key, std::vector<scan::Finding>& out) {
  // An empty key, or any key shorter than kOwnKeyMin, is never searched for.
  if (key.size() < kOwnKeyMin) return;
  // The search resumes after each match's end, so occurrences are found without overlap.
  for (size_t at = text.find(key); at != std::string_view::npos; at = text.find(key, at + key.size()))
    out.push_back({at, at + key.size(), 0, SecretHit{"your stored Anthropic API key", 0, "stored-key"}});
}

// Keeps the most specific of overlapping findings (lowest priority number), then orders by position.
std::vector<scan::Finding> resolve(std::vector<scan::Finding> all, const std::vector<scan::Span>& judged_elsewhere) {
  // The sort is stable, so findings of equal priority keep the order in which they were appended.
  std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.priority < b.priority; });
  std::vector<scan::Finding> kept;
  auto overlaps = [](size_t b1, size_t e1, size_t b2, size_t e2) { return b1 < e2 && b2 < e1; };
  for (auto& f : all) {
    // Bounds checking leaves out the stored key (0) and the Kubernetes and user scanners
    // (kRules+1, kRules+2).
    const bool generic = f.priority > 0 && f.priority <= kRules && named(kCatalogue[f.priority - 1].check);
    // A generic finding is dropped wherever it overlaps a Kubernetes value span, whether or not
    // any Kubernetes finding survives.
    if (generic && std::any_of(judged_elsewhere.begin(), judged_elsewhere.end(),
                               [&](const auto& s) { return overlaps(f.begin, f.end, s.begin, s.end); }))
      continue;
    // Spans are half-open, so [0,5) and [5,9) do not overlap and both are kept.
    if (std::none_of(kept.begin(), kept.end(), [&](const auto& k) { return overlaps(f.begin, f.end, k.begin, k.end); }))
      kept.push_back(std::move(f));
  }
  std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.begin < b.begin; });
  return kept;
}

size_t line_at(std::string_view text, size_t offset) {
  return 1 + size_t(std::count(text.begin(), text.begin() + std::ptrdiff_t(offset), '\n'));
}

} // namespace

std::vector<SecretHit> find_secrets(std::string_view text, std::string_view own_key, const GuardRules* user) {
  std::vector<scan::Finding> all;
  own_key_findings(text, own_key, all);
  for (int id : candidates(text)) rule_findings(size_t(id), text, user, all);
  std::vector<scan::Span> kube_values;
  scan::kubernetes_findings(text, user, kRules + 1, all, kube_values);
  if (user) scan::user_findings(text, *user, kRules + 2, all);
  std::vector<SecretHit> hits;
  size_t line = 1, counted = 0;
  for (auto& f : resolve(std::move(all), kube_values)) {
    line += size_t(std::count(text.begin() + std::ptrdiff_t(counted), text.begin() + std::ptrdiff_t(f.begin), '\n'));
    counted = f.begin;
    f.hit.line = line;
    hits.push_back(std::move(f.hit));
  }
  return hits;
}

std::optional<SecretHit> find_secret(std::string_view text, std::string_view own_key, const GuardRules* user) {
  // Runs the full scan and keeps the first hit by position.
  auto hits = find_secrets(text, own_key, user);
  if (hits.empty()) return std::nullopt;
  return std::move(hits.front());
}

std::string refusal_message(const SecretHit& hit) {
  return "Not sent: line " + std::to_string(hit.line) + " looks like " + hit.kind + ". Remove it and try again.";
}

std::vector<std::string_view> secret_families() {
  std::vector<std::string_view> out;
  for (const auto& r : kCatalogue)
    if (!r.family.empty() && std::find(out.begin(), out.end(), r.family) == out.end()) out.push_back(r.family);
  return out;
}

std::string finding_line(const SecretHit& hit) { return "line " + std::to_string(hit.line) + ": " + hit.kind; }

// This is the number of "\n" plus one: "" gives 1 and "a\n" gives 2.
size_t line_count(std::string_view text) { return line_at(text, text.size()); }

} // namespace vl
