// The secret scanner on any bytes: it never crashes, a hit's line is inside the text, the
// message never quotes the text, and the stored key is found wherever it is.
#include <string>

#include "engine/secret_scan.h"
#include "fuzz/check.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  if (size == 0) return 0;
  // The first byte says how much of the rest is the stored key.
  const size_t key_len = data[0] % 24;
  const std::string_view rest = fuzz_text(data + 1, size - 1);
  const std::string_view own_key = rest.substr(0, key_len);
  const std::string_view text = rest.substr(own_key.size());

  const auto hit = vl::find_secret(text, own_key);
  if (own_key.size() >= 8 && text.find(own_key) != std::string_view::npos)
    VL_PROPERTY(hit.has_value(), "the stored key is found");
  if (!hit) return 0;
  VL_PROPERTY(hit->line >= 1 && hit->line <= vl::line_count(text), "the line is inside the text");
  const std::string message = vl::refusal_message(*hit);
  const std::string expected = "Not sent: line " + std::to_string(hit->line) + " looks like " + std::string(hit->kind) +
                               ". Remove it and try again.";
  VL_PROPERTY(message == expected, "the message is the fixed form");
  VL_PROPERTY(hit->kind.find('\n') == std::string_view::npos && !hit->kind.empty(), "the kind is one fixed phrase");
  return 0;
}
