// The scanner's parts outside the catalogue: candidate search, Kubernetes Secret data and
// the user's own rules.
#include <algorithm>
#include <array>

#include "engine/secret_scan_checks.h"
#include "engine/secret_scan_internal.h"

namespace vl {

namespace scan {

// Latin-1 makes each byte one character. With logging off, RE2 does not echo a failing pattern,
// which may hold a secret; callers read ok() instead.
RE2::Options byte_options() {
  RE2::Options opt;
  opt.set_encoding(RE2::Options::EncodingLatin1);
  opt.set_log_errors(false);
  // The whole catalogue as one automaton needs more than the default 8 MiB.
  opt.set_max_mem(64 << 20);
  return opt;
}

// For (key)=(\w+) on "key=abc", begin is at 'k', end is after 'c' and value is "abc"; with no
// capturing group the whole match is both span and value. Groups past the seventh are never read.
void each_candidate(const RE2& re, std::string_view text, const std::function<bool(const Candidate&)>& accept) {
  constexpr int kMaxGroups = 8;
  const int groups = std::min(kMaxGroups, 1 + re.NumberOfCapturingGroups());
  std::array<re2::StringPiece, kMaxGroups> m;
  const re2::StringPiece all(text.data(), text.size());
  size_t pos = 0;
  while (pos <= text.size() && re.Match(all, pos, text.size(), RE2::UNANCHORED, m.data(), groups)) {
    const size_t start = size_t(m[0].data() - text.data());
    Candidate c{start, start + m[0].size(), std::string_view(m[0].data(), m[0].size())};
    bool first = true;
    for (int g = 1; g < groups; ++g) {
      // A group that did not take part has a null pointer, so value ends up as the last group that
      // did.
      if (!m[size_t(g)].data()) continue;
      if (first) c.begin = size_t(m[size_t(g)].data() - text.data());
      first = false;
      c.value = std::string_view(m[size_t(g)].data(), m[size_t(g)].size());
    }
    // An accepted candidate resumes at its end and a rejected one at its value, so a match at 10
    // with its value at 18 resumes at 18. Adding 1 to start keeps an empty match from looping.
    const size_t value_at = size_t(c.value.data() - text.data());
    // A candidate that starts earlier with the same value would be judged the same.
    pos = accept(c) ? std::max(c.end, start + 1) : std::max(start + 1, value_at);
  }
}

namespace {

// Strips spaces, tabs and carriage returns; an all-blank view gives an empty one.
std::string_view trim(std::string_view s) {
  const size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

std::string_view unquote(std::string_view v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    return v.substr(1, v.size() - 2);
  return v;
}

// data_indent is the indent of the open data: or stringData: key, or -1 when none is open; base64
// says the open key was data:. out and judged belong to the caller.
struct SecretWalk {
  std::string_view text;
  const GuardRules* user;
  size_t priority;
  std::vector<Finding>& out;
  std::vector<Span>& judged;
  long data_indent = -1;
  bool base64 = false;

  // The span goes to judged before the value is judged, so it is marked even when the value is
  // rejected. A value that fails to decode is judged as an empty string.
  void entry(std::string_view body, size_t begin, size_t end) {
    const size_t colon = body.find(':');
    if (colon == std::string_view::npos) return;
    judged.push_back({begin, end});
    const std::string_view raw = unquote(trim(body.substr(colon + 1)));
    const std::string value = base64 ? scan::base64_decode(raw).value_or("") : std::string(raw);
    if (!named_value(value, /*quoted=*/true) || (user && user->allows(value))) return;
    out.push_back({begin, end, priority, SecretHit{"a Kubernetes Secret value", 0, "kubernetes-secret"}});
  }

  // Blank and '#' lines keep the state. After "data:" at indent 0, "  key: value" is an entry; the
  // next line at indent 0 closes the block and may open another.
  void line(std::string_view l, size_t at) {
    const size_t indent = l.find_first_not_of(" \t");
    if (indent == std::string_view::npos || trim(l)[0] == '#') return;
    const std::string_view body = trim(l.substr(indent));
    if (data_indent >= 0 && long(indent) > data_indent) return entry(body, at + indent, at + l.size());
    data_indent = -1;
    if (body == "data:" || body == "stringData:") {
      data_indent = long(indent);
      base64 = body == "data:";
    }
  }
};

} // namespace

// Texts without "Secret" skip the regex. Once any line reads kind: Secret, every data: or
// stringData: block is walked, including those of other YAML documents in the text.
void kubernetes_findings(std::string_view text, const GuardRules* user, size_t priority, std::vector<Finding>& out,
                         std::vector<Span>& judged) {
  static const RE2 kSecret(R"re((?m)^[ \t]*kind:[ \t]*["']?Secret["']?[ \t]*\r?$)re", byte_options());
  if (text.find("Secret") == std::string_view::npos ||
      !RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), kSecret))
    return;
  SecretWalk walk{text, user, priority, out, judged};
  for (size_t pos = 0; pos < text.size();) {
    // A last line without a newline ends at the text's end, and pos then passes the size.
    const size_t eol = std::min(text.find('\n', pos), text.size());
    walk.line(text.substr(pos, eol - pos), pos);
    pos = eol + 1;
  }
}

bool allowed(const GuardRules& user, std::string_view text, const Candidate& c) {
  return user.allows(c.value) || user.allows(text.substr(c.begin, c.end - c.begin));
}

// Each rule scans the whole text on its own. An empty value is rejected, so the search moves on.
void user_findings(std::string_view text, const GuardRules& user, size_t priority, std::vector<Finding>& out) {
  for (const auto& r : user.impl().rules)
    each_candidate(*r.re, text, [&](const Candidate& c) {
      if (c.value.empty() || allowed(user, text, c)) return false;
      out.push_back({c.begin, c.end, priority, SecretHit{"a match for your rule " + r.name, 0, "user:" + r.name}});
      return true;
    });
}

} // namespace scan

GuardRules::GuardRules() : impl_(std::make_unique<Impl>()) {}
// Defined here, where Impl is complete, so unique_ptr<Impl> can destroy it.
GuardRules::~GuardRules() = default;
GuardRules::GuardRules(GuardRules&&) noexcept = default;
GuardRules& GuardRules::operator=(GuardRules&&) noexcept = default;

namespace {

// The message never quotes the pattern: an allow pattern may hold the value it lets through.
Result<std::unique_ptr<RE2>> compile(std::string_view pattern) {
  auto re = std::make_unique<RE2>(re2::StringPiece(pattern.data(), pattern.size()), scan::byte_options());
  if (!re->ok()) return Error("the pattern is not valid RE2 syntax");
  return re;
}

// Rule names go into finding messages and ids, so only short plain names are taken.
bool label(std::string_view name) {
  return !name.empty() && name.size() <= 40 && std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == ' ' || c == '_' || c == '.' || c == '-';
  });
}

} // namespace

Status GuardRules::add_rule(std::string_view name, std::string_view pattern) {
  if (!label(name)) return Error("a rule's name is 1 to 40 letters, digits, spaces, '_', '.' or '-'");
  auto re = compile(pattern);
  if (!re) return re.error();
  impl_->rules.push_back({std::string(name), std::move(*re)});
  return Status::success();
}

void GuardRules::allow_value(std::string_view value) { impl_->values.emplace_back(value); }

Status GuardRules::allow_pattern(std::string_view pattern) {
  auto re = compile(pattern);
  if (!re) return re.error();
  impl_->patterns.push_back(std::move(*re));
  return Status::success();
}

// Exact values are checked first. A pattern must match the whole value, so "abc" does not allow
// "xabc".
bool GuardRules::allows(std::string_view value) const {
  if (std::find(impl_->values.begin(), impl_->values.end(), value) != impl_->values.end()) return true;
  const re2::StringPiece v(value.data(), value.size());
  return std::any_of(impl_->patterns.begin(), impl_->patterns.end(),
                     [&](const auto& re) { return RE2::FullMatch(v, *re); });
}

bool GuardRules::empty() const { return impl_->rules.empty() && impl_->values.empty() && impl_->patterns.empty(); }

} // namespace vl
