/*
 * Translates between the Messages format the client sends and an OpenAI-compatible chat server.
 * openai_request builds the outgoing body, and messages_reply turns the server's status and body
 * into either a Messages-shaped reply or a refusal built through failure_refusal.
 */
#include "server/openai_upstream.h"

#include <nlohmann/json.hpp>

#include "common/text.h"
#include "engine/openai_chat.h"

namespace vl::server {

Result<std::string> openai_request(std::string_view messages_body, const std::string& model) {
  // Parsing without exceptions yields a discarded value on bad input, which fails is_object and so
  // returns the error.
  const auto j = nlohmann::json::parse(messages_body, nullptr, /*allow_exceptions=*/false);
  // The request check has seen this body; this only guards against a caller that skipped it.
  if (!j.is_object() || !j.contains("system") || !j["system"].is_string() || !j.contains("messages") ||
      !j["messages"].is_array() || j["messages"].size() != 1 || !j["messages"][0].contains("content") ||
      !j["messages"][0]["content"].is_string() || !j.contains("max_tokens") || !j["max_tokens"].is_number_unsigned())
    return Error("not a checked Messages body");
  return openai_chat_body(model, j["system"].get<std::string>(), j["messages"][0]["content"].get<std::string>(),
                          j["max_tokens"].get<unsigned>());
}

namespace {

// Known failure kinds map to their own refusals; anything else reports the status with the
// server's message passed through display_text.
Refusal failure_refusal(int status, std::string_view body, const std::string& model) {
  const OpenAiFailure f = openai_failure(status, body);
  switch (f.kind) {
  case OpenAiFailure::Loading: return model_loading();
  case OpenAiFailure::KeyRefused: return model_key_refused();
  case OpenAiFailure::UnknownModel: return model_unknown(display_text(model, 80));
  case OpenAiFailure::ContextExceeded: return context_exceeded();
  case OpenAiFailure::NotFound: return model_not_found();
  case OpenAiFailure::Other: break;
  }
  return model_failed(status, display_text(f.message, 200));
}

} // namespace

Translated messages_reply(int status, std::string_view body, const std::string& model) {
  // Any status outside 200 to 299 is a failure, whatever the body says.
  if (status < 200 || status > 299) return {failure_refusal(status, body, model), {}};
  auto text = read_chat_content(body);
  if (!text) return {model_bad_reply(text.error().message()), {}};
  // ordered_json keeps the keys in insertion order, and stop_reason is always end_turn whatever
  // the model server reported.
  nlohmann::ordered_json block;
  block["type"] = "text";
  block["text"] = *text;
  nlohmann::ordered_json reply;
  reply["type"] = "message";
  reply["role"] = "assistant";
  reply["model"] = model;
  reply["content"] = nlohmann::ordered_json::array({block});
  reply["stop_reason"] = "end_turn";
  // The model's bytes may end inside a UTF-8 sequence; the reply stays valid JSON.
  return {std::nullopt, reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

} // namespace vl::server
