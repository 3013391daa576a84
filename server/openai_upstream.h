#pragma once
// The service in front of an OpenAI-compatible model server (llama-server, Ollama): a checked
// Messages request becomes a chat-completions request, and the model server's answer becomes
// the Messages reply the desktop program reads, or one of the service's own refusals.
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "server/refusal.h"

namespace vl::server {

// The chat-completions body for a Messages body that the request check accepted: its system
// prompt and user message as [system, user], its max_tokens, and `model` in place of its own.
Result<std::string> openai_request(std::string_view messages_body, const std::string& model);

// What the client gets for the model server's answer: a refusal, or else a 200 with `body`.
struct Translated {
  std::optional<Refusal> refusal;
  std::string body;
};

// A Messages reply: one text block holding the model's content (its reasoning left out).
Translated messages_reply(int status, std::string_view body, const std::string& model);

} // namespace vl::server
