#include "server/refusal.h"

#include <nlohmann/json.hpp>

namespace vl::server {

namespace {
long ceil_seconds(std::chrono::milliseconds ms) { return static_cast<long>((ms.count() + 999) / 1000); }

// "3 h 20 min", "12 min", "40 s": what a person waits, rounded up.
std::string wait_text(std::chrono::milliseconds ms) {
  const long s = std::max(1L, ceil_seconds(ms));
  if (s < 60) return std::to_string(s) + " s";
  const long min = (s + 59) / 60;
  if (min < 60) return std::to_string(min) + " min";
  return std::to_string(min / 60) + " h " + std::to_string(min % 60) + " min";
}
} // namespace

std::string refusal_body(const Refusal& r) {
  return nlohmann::json{{"message", r.message}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Refusal foreign_request(const std::string& detail) {
  return {400, "foreign", "The enhancement service accepts only the Veltrik app's own requests (" + detail + ")."};
}
Refusal draft_too_long(const std::string& engine_message) { return {400, "draft_too_long", engine_message}; }
Refusal body_too_large() {
  return {413, "too_large", "The draft is too large for the enhancement service (the limit is 64 KiB)."};
}
Refusal headers_too_large() {
  return {431, "headers_too_large", "The request's headers are too large for the enhancement service."};
}
Refusal malformed(const std::string& detail) {
  return {400, "malformed", "The enhancement service could not read the request (" + detail + ")."};
}
Refusal not_found() { return {404, "not_found", "The enhancement service answers only POST /v1/enhance."}; }
Refusal wrong_method() { return {405, "method", "The enhancement service answers only POST /v1/enhance."}; }
Refusal token_missing() {
  return {401, "token_missing",
          "This enhancement service needs a team token: ask its administrator for one and put it in service.conf."};
}
Refusal token_unknown() {
  return {401, "token_unknown", "This enhancement service does not know your team token: check token in service.conf."};
}
Refusal over_rate(std::chrono::milliseconds wait) {
  return {429, "rate", "Too many enhancements in a short time: try again in " + wait_text(wait) + ".",
          std::max(1L, ceil_seconds(wait))};
}
Refusal over_daily(std::uint32_t daily, std::chrono::milliseconds wait) {
  return {429, "daily",
          "You have used today's " + std::to_string(daily) + " enhancements: try again in " + wait_text(wait) + ".",
          std::max(1L, ceil_seconds(wait))};
}
Refusal limits_unavailable() {
  return {503, "limits_unavailable",
          "The enhancement service cannot check its limits right now: try again in a minute.", 60};
}
Refusal busy() { return {503, "busy", "The enhancement service is busy: try again in a few seconds.", 5}; }
Refusal no_key() {
  return {503, "no_key", "The enhancement service has no Anthropic API key configured: tell its administrator."};
}
Refusal upstream_timeout(std::chrono::milliseconds limit) {
  return {504, "upstream_timeout", "Anthropic did not answer within " + wait_text(limit) + ": try again."};
}
Refusal upstream_unreachable() {
  return {502, "upstream_unreachable", "The enhancement service cannot reach Anthropic right now: try again later."};
}
Refusal client_gone() { return {499, "client_gone", "The client went away before the answer."}; }
Refusal upstream_too_large() {
  return {502, "upstream_too_large", "Anthropic's reply was larger than the enhancement service accepts."};
}

Refusal model_timeout(std::chrono::milliseconds limit) {
  return {504, "upstream_timeout",
          "The enhancement service's model did not answer within " + wait_text(limit) + ": try again."};
}
Refusal model_unreachable() {
  return {502, "upstream_unreachable",
          "The enhancement service cannot reach its model server right now: try again later."};
}
Refusal model_too_large() {
  return {502, "upstream_too_large", "The model server's reply was larger than the enhancement service accepts."};
}
Refusal model_loading() {
  return {503, "upstream_loading", "The enhancement service's model is still loading: try again in a moment.", 5};
}
Refusal model_key_refused() {
  return {502, "upstream_refused",
          "The enhancement service's model server refused the service's API key: tell its administrator."};
}
Refusal model_unknown(const std::string& model) {
  return {502, "upstream_model",
          "The enhancement service's model server has no model \"" + model + "\": tell its administrator."};
}
Refusal model_not_found() {
  return {502, "upstream_not_found",
          "The enhancement service's model server answers no chat completions at its address: tell its "
          "administrator."};
}
Refusal context_exceeded() {
  return {400, "context_exceeded", "The draft does not fit in the enhancement service's model: shorten it."};
}
Refusal model_failed(int status, const std::string& detail) {
  return {502, "upstream_error",
          "The enhancement service's model server failed (status " + std::to_string(status) + ": " + detail + ")."};
}
Refusal model_bad_reply(const std::string& detail) {
  return {502, "upstream_bad_reply",
          "The enhancement service's model gave no usable answer (" + detail + "): try again."};
}

} // namespace vl::server
