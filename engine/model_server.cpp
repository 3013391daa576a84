/*
 * Sends chat, model-list and connection-test requests to the user's OpenAI-compatible server over
 * the shared HttpTransport. Each call first runs check_model_server, builds its URL with
 * openai_chat_url or openai_models_url and its headers with model_server_headers, then hands the
 * outcome to the readers in openai_chat, with the server's target captured for their failure
 * texts. model_server_probe chains the list and a tiny chat request, filling one ConnectionReport
 * from both.
 */
#include "engine/model_server.h"

#include <memory>

#include <nlohmann/json.hpp>

#include "engine/endpoints.h"

namespace vl {

namespace {

// The ping's answer counts when it is a chat completion at all: a thinking model may spend
// the few tokens it is given before any content.
bool is_completion(const HttpOutcome& o) {
  if (o.send_error || o.read_error || o.status < 200 || o.status > 299) return false;
  const auto j = nlohmann::json::parse(o.body, nullptr, /*allow_exceptions=*/false);
  return j.is_object() && j.contains("choices") && j["choices"].is_array();
}

} // namespace

std::vector<std::string> model_server_headers(const ModelServer& server) {
  std::vector<std::string> h{"Content-Type: application/json"};
  if (server.sends_key()) h.push_back("Authorization: Bearer " + *server.key);
  return h;
}

Status check_model_server(const ModelServer& server) {
  if (server.base_url.empty()) return Error("Enter your model server's URL in Settings");
  if (server.model.empty()) return Error("Enter the name of your model in Settings");
  if (server.sends_key() && !valid_header_value(*server.key))
    return Error("The API key for your model holds a line break; save it again in Settings");
  // The endpoint rule is judged on the normalized base, with "/v1" added to a bare host, so it
  // sees the same URL the requests go to.
  return check_model_endpoint(openai_base(server.base_url), server.sends_key());
}

void model_server_chat(HttpTransport& http, const ModelServer& server, const std::string& system,
                       const std::string& user, std::function<void(Result<std::string>)> done) {
  if (auto s = check_model_server(server); !s) return done(s.error());
  auto body = openai_chat_body(server.model, system, user);
  if (!body) return done(body.error());
  // The time limit is kept in seconds and the request takes milliseconds: the default 120 s
  // becomes 120000.
  HttpRequest req{openai_chat_url(server.base_url), model_server_headers(server), std::move(*body),
                  server.time_limit_seconds * 1000};
  http.post(std::move(req),
            [done = std::move(done), target = server.target()](HttpOutcome o) { done(read_chat_outcome(o, target)); });
}

void model_server_list(HttpTransport& http, const ModelServer& server,
                       std::function<void(Result<std::vector<std::string>>)> done) {
  // The list needs no model name.
  ModelServer listing = server;
  // The placeholder "-" only gets past check_model_server's model check; the URL and headers below
  // still come from the original server.
  listing.model = server.model.empty() ? std::string(1, '-') : server.model;
  if (auto s = check_model_server(listing); !s) return done(s.error());
  // The list gets its own 15 s limit rather than the user's chat time limit, and is sent with an
  // empty body.
  HttpRequest req{openai_models_url(server.base_url), model_server_headers(server), "", kModelListTimeoutMs};
  http.get(std::move(req),
           [done = std::move(done), target = server.target()](HttpOutcome o) { done(read_models_outcome(o, target)); });
}

void model_server_probe(HttpTransport& http, const ModelServer& server, std::function<void(ConnectionReport)> done) {
  // The chat ping starts only after the list has answered, so both results land in one report and
  // done runs once, at the end.
  model_server_list(http, server, [&http, server, done = std::move(done)](Result<std::vector<std::string>> list) {
    // Shared, because the report outlives this callback and is completed inside the POST's
    // callback.
    auto report = std::make_shared<ConnectionReport>();
    if (list)
      report->models = std::move(*list);
    else
      report->models_error = list.error().message();
    // Checked again with the real model name: an empty name becomes the reply's failure while the
    // list above still shows what the server has.
    if (auto s = check_model_server(server); !s) {
      report->reply_error = s.error().message();
      return done(std::move(*report));
    }
    auto body = openai_chat_body(server.model, "Answer with one word.", "Say OK.", 16);
    if (!body) {
      report->reply_error = body.error().message();
      return done(std::move(*report));
    }
    HttpRequest req{openai_chat_url(server.base_url), model_server_headers(server), std::move(*body),
                    server.time_limit_seconds * 1000};
    http.post(std::move(req), [report, done, target = server.target()](HttpOutcome o) {
      if (!is_completion(o)) {
        auto r = read_chat_outcome(o, target);
        report->reply_error = r ? "The model server's answer is not a chat completion" : r.error().message();
      }
      done(std::move(*report));
    });
  });
}

} // namespace vl
