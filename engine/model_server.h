#pragma once
// Requests to a model server of the user's own (llama-server, Ollama, any OpenAI-compatible
// server) through the engine's HTTP transport.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "engine/openai_chat.h"
#include "engine/transport.h"

namespace vl {

// The models list is small and answered at once, loaded model or not.
inline constexpr long kModelListTimeoutMs = 15000;
// The stage "enhance:progress" announces while the own model works.
inline constexpr const char* kOwnModelStage = "calling_model";

struct ModelServer {
  std::string base_url;
  std::string model;
  long time_limit_seconds = kOpenAiDefaultTimeLimitSeconds;
  std::optional<std::string> key; // an empty key counts as none

  bool sends_key() const { return key && !key->empty(); }
  OpenAiTarget target() const { return {base_url, model, time_limit_seconds, sends_key()}; }
};

// Content-Type, then "Authorization: Bearer" when a key is sent.
std::vector<std::string> model_server_headers(const ModelServer& server);

// Checked before anything is sent: the URL rule (plain http to loopback and private
// networks, a key only to loopback), a URL, a model, a key fit for a header.
Status check_model_server(const ModelServer& server);

// One chat request: the content, or the readable failure. `done` runs once, on any thread.
void model_server_chat(HttpTransport& http, const ModelServer& server, const std::string& system,
                       const std::string& user, std::function<void(Result<std::string>)> done);

// GET …/models.
void model_server_list(HttpTransport& http, const ModelServer& server,
                       std::function<void(Result<std::vector<std::string>>)> done);

// What "Test connection" reports: the models list and one tiny chat request, each with its
// own failure, so a wrong model name still shows the names the server has.
struct ConnectionReport {
  std::optional<std::vector<std::string>> models;
  std::optional<std::string> models_error;
  std::optional<std::string> reply_error; // none: the model answered
};
void model_server_probe(HttpTransport& http, const ModelServer& server, std::function<void(ConnectionReport)> done);

} // namespace vl
