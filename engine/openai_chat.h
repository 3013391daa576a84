#pragma once
// The OpenAI-compatible chat-completions protocol as llama-server and Ollama speak it: the
// request body, the reply, the models list, and both servers' failures turned into texts a
// person can act on. Pure: no HTTP client, no files, no platform.
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "engine/transport.h"

namespace vl {

inline constexpr unsigned kOpenAiMaxTokens = 2048;
inline constexpr long kOpenAiDefaultTimeLimitSeconds = 120;

// What the failure texts name: where the server is, which model was asked for, how long the
// caller waited.
struct OpenAiTarget {
  std::string base_url; // for example "http://localhost:11434/v1"
  std::string model;
  long time_limit_seconds = kOpenAiDefaultTimeLimitSeconds;
  bool with_key = false; // whether an API key went with the request
};

// The endpoints below a base URL. A trailing '/' is dropped; a base with no path at all
// ("http://localhost:11434") gets "/v1", where both servers answer.
std::string openai_base(std::string_view base_url);
std::string openai_chat_url(std::string_view base_url);
std::string openai_models_url(std::string_view base_url);

// Compact JSON: model, messages [system, user], max_tokens, stream false; in that order.
Result<std::string> openai_chat_body(const std::string& model, const std::string& system, const std::string& user,
                                     unsigned max_tokens = kOpenAiMaxTokens);

// The text after a leading reasoning block: "<think>…</think>" at the start (after white
// space), or everything up to a "</think>" whose opening tag was in the prompt. White space
// after the block is dropped too. An unclosed "<think>" leaves nothing.
std::string strip_think(std::string_view content);

// A 2xx body: choices[0].message.content with its reasoning block removed. reasoning_content
// is never read. Errors: "parse json", "no choices in the model's reply", "The model gave an
// empty answer".
Result<std::string> read_chat_content(std::string_view body);

// What a non-2xx answer of either server says, for callers that word it themselves.
struct OpenAiFailure {
  enum Kind { Loading, KeyRefused, UnknownModel, ContextExceeded, NotFound, Other } kind = Other;
  std::string message; // the server's own text (its "message" or "error"), else the body
};
OpenAiFailure openai_failure(long status, std::string_view body);

// A non-2xx answer of either server as one readable message (no cause).
Error openai_status_error(long status, std::string_view body, const OpenAiTarget& target);

// No answer at all: refused connection, time limit, anything else the transport reports.
Error openai_transport_error(TransportKind kind, const Error& cause, const OpenAiTarget& target);

// The whole outcome of one chat request: the content, or the readable failure.
Result<std::string> read_chat_outcome(const HttpOutcome& reply, const OpenAiTarget& target);

// GET /models: the ids under "data" (OpenAI, llama-server, Ollama's /v1), else the names
// under "models" (Ollama's own list); each once, in the server's order.
Result<std::vector<std::string>> read_model_list(std::string_view body);

// The whole outcome of one models request.
Result<std::vector<std::string>> read_models_outcome(const HttpOutcome& reply, const OpenAiTarget& target);

} // namespace vl
