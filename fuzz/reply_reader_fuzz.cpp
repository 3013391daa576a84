// Any status and body give either text or an error whose message and causes are valid
// UTF-8 and bounded by the body (which the client caps): a fixed text plus at most one
// character per body byte. Input: an optional '!' (the body could not be read whole), the status
// in decimal, a newline, then the body.
#include "common/text.h"
#include "engine/endpoints.h"
#include "engine/key_verifier.h"
#include "engine/messages.h"
#include "fuzz/check.h"

namespace {

constexpr size_t kFixedChars = 400; // covers a capped parser message (kDisplayTextMax)

vl::HttpOutcome outcome_of(std::string_view in) {
  vl::HttpOutcome o;
  if (!in.empty() && in[0] == '!') {
    o.read_error = vl::Error("connection reset");
    in.remove_prefix(1);
  }
  size_t i = 0;
  for (; i < in.size() && i < 4 && in[i] >= '0' && in[i] <= '9'; ++i) o.status = o.status * 10 + (in[i] - '0');
  if (i < in.size() && in[i] == '\n') ++i;
  o.body = std::string(in.substr(i));
  return o;
}

void check_error(const vl::Error& e, size_t body_size) {
  const size_t bound = kFixedChars + body_size;
  VL_PROPERTY(!e.message().empty(), "an error has a message");
  VL_PROPERTY(vl::utf8_valid(e.message()), "error message is valid UTF-8");
  VL_PROPERTY(vl::utf8_length(e.message()) <= bound, "error message is bounded");
  for (const auto& c : e.causes()) {
    VL_PROPERTY(vl::utf8_valid(c), "cause is valid UTF-8");
    VL_PROPERTY(vl::utf8_length(c) <= bound, "cause is bounded");
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  const vl::HttpOutcome o = outcome_of(fuzz_text(data, size));
  const auto text = vl::read_messages_reply(o);
  if (text) {
    VL_PROPERTY(!text->empty(), "a reply text is not empty");
    VL_PROPERTY(vl::utf8_valid(*text), "a reply text is valid UTF-8");
  } else {
    check_error(text.error(), o.body.size());
  }
  const vl::Status verdict = vl::KeyVerifier::judge(o);
  if (!verdict) check_error(verdict.error(), o.body.size());
  return 0;
}
