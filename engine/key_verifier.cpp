/*
 * Checks an Anthropic API key by sending the smallest Messages request, a one-token reply to "ok",
 * and turning the transport's outcome into a Status. verify screens the key and the endpoint,
 * builds the request from anthropic_headers and request_body, and passes the reply to judge inside
 * the transport's callback. judge looks only at the failure kind and the status code, so a 2xx
 * body is never read.
 */
#include "engine/key_verifier.h"

#include <nlohmann/json.hpp>

#include "common/text.h"
#include "engine/endpoints.h"
#include "engine/enhancer.h"

namespace vl {

KeyVerifier::KeyVerifier(std::string anthropic_url, std::shared_ptr<HttpTransport> transport)
    : url_(std::move(anthropic_url)), transport_(std::move(transport)) {}

std::string KeyVerifier::request_body() {
  // nlohmann::json sorts members by name, which is the order this request is sent in.
  nlohmann::json body = {{"model", ENHANCE_MODEL},
                         {"max_tokens", 1},
                         {"messages", nlohmann::json::array({{{"role", "user"}, {"content", "ok"}}})}};
  return body.dump();
}

// Transport failures are judged first, since their status carries no answer: timeout and connect
// get short advice, and any other kind quotes its cause.
Status KeyVerifier::judge(const HttpOutcome& reply) {
  if (reply.send_error) {
    switch (reply.kind) {
    case TransportKind::Timeout: return Error("Anthropic did not respond in 30s. Check your internet.");
    case TransportKind::Connect: return Error("Can't reach Anthropic. Check your internet.");
    default: return Error("Network error: " + reply.send_error->message());
    }
  }
  const long s = reply.status;
  if (s >= 200 && s <= 299) return {};
  if (s == 401 || s == 403)
    return Error(std::string("Anthropic rejected the key. Double-check it at ") + kConsoleHost + ".");
  if (s == 429) return Error("Rate-limited by Anthropic. Wait a moment and try again.");
  // A body that failed to read is not quoted, so the message then ends right after the colon.
  const std::string body = reply.read_error ? std::string() : reply.body;
  return Error("Anthropic returned HTTP " + std::to_string(s) + " " + std::string(http_reason(s)) + ": " +
               display_text(body, body.size()));
}

void KeyVerifier::verify(const std::string& key, std::function<void(Status)> done) const {
  // The key goes into a header: one with control characters is never sent.
  if (!valid_header_value(key)) return done(Error("Network error: the API key is not a valid HTTP header value"));
  // Early failures call done directly and return, so done still runs exactly once and nothing is
  // queued.
  if (auto s = check_endpoint(url_); !s) return done(Error("Network error: " + s.error().message()));
  HttpRequest req{url_, anthropic_headers(key), request_body()};
  transport_->post(std::move(req), [done = std::move(done)](HttpOutcome reply) { done(judge(reply)); });
}

} // namespace vl
