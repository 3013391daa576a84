#pragma once
// Every answer the service gives on its own: a status and a JSON object whose "message"
// reads well where the desktop program shows it (pill, notification, settings page).
#include <chrono>
#include <optional>
#include <string>

namespace vl::server {

struct Refusal {
  int status;
  std::string reason; // short label for logs and metrics
  std::string message;
  std::optional<long> retry_after_s = std::nullopt;
};

// {"message": ...} written compactly.
std::string refusal_body(const Refusal& r);

Refusal foreign_request(const std::string& detail);
Refusal draft_too_long(const std::string& engine_message);
Refusal body_too_large();
Refusal headers_too_large();
Refusal malformed(const std::string& detail);
Refusal not_found();
Refusal wrong_method();
Refusal token_missing();
Refusal token_unknown();
Refusal over_rate(std::chrono::milliseconds wait);
Refusal over_daily(std::uint32_t daily, std::chrono::milliseconds wait);
Refusal limits_unavailable();
Refusal busy();
Refusal no_key();
Refusal upstream_timeout(std::chrono::milliseconds limit);
Refusal upstream_unreachable();
Refusal upstream_too_large();
// The same, with an OpenAI-compatible model server behind the service.
Refusal model_timeout(std::chrono::milliseconds limit);
Refusal model_unreachable();
Refusal model_too_large();
Refusal model_loading();
Refusal model_key_refused();
Refusal model_unknown(const std::string& model);
Refusal model_not_found();
Refusal context_exceeded();
Refusal model_failed(int status, const std::string& detail);
Refusal model_bad_reply(const std::string& detail);
// Not sent: the client hung up before the answer; for the log.
Refusal client_gone();

} // namespace vl::server
