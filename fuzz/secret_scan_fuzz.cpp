// The secret scanner on any bytes: it never crashes, every hit's line is inside the text and
// the hits come in order, the messages never quote the text, the stored key is found
// wherever it is, and a rule of the user's that matches everything still lets the scan end.
#include <string>

#include "engine/secret_scan.h"
#include "fuzz/check.h"

namespace {

const vl::GuardRules& user_rules() {
  static const vl::GuardRules rules = [] {
    vl::GuardRules r;
    (void)r.add_rule("any word", "([A-Za-z]{12,})");
    (void)r.allow_pattern("[a-z]+");
    return r;
  }();
  return rules;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  if (size == 0) return 0;
  // The first byte says how much of the rest is the stored key, and whether the user's rules apply.
  const size_t key_len = data[0] % 24;
  const bool with_rules = data[0] & 0x80;
  const std::string_view rest = fuzz_text(data + 1, size - 1);
  const std::string_view own_key = rest.substr(0, key_len);
  const std::string_view text = rest.substr(own_key.size());

  const auto hits = vl::find_secrets(text, own_key, with_rules ? &user_rules() : nullptr);
  if (own_key.size() >= 8 && text.find(own_key) != std::string_view::npos)
    VL_PROPERTY(!hits.empty(), "the stored key is found");
  size_t last_line = 1;
  for (const auto& hit : hits) {
    VL_PROPERTY(hit.line >= last_line && hit.line <= vl::line_count(text), "the line is inside the text, in order");
    last_line = hit.line;
    const std::string expected =
        "Not sent: line " + std::to_string(hit.line) + " looks like " + hit.kind + ". Remove it and try again.";
    VL_PROPERTY(vl::refusal_message(hit) == expected, "the message is the fixed form");
    VL_PROPERTY(vl::finding_line(hit) == "line " + std::to_string(hit.line) + ": " + hit.kind,
                "the finding line is the fixed form");
    VL_PROPERTY(hit.kind.find('\n') == std::string::npos && !hit.kind.empty(), "the kind is one fixed phrase");
  }
  return 0;
}
