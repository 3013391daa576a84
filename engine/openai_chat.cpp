/*
 * Builds OpenAI-style chat and model-list requests and reads their outcomes, turning each failure
 * into a sentence that names the server, the model or the time limit. Requests go through
 * openai_base, which normalizes the user's URL, and openai_chat_body. read_chat_outcome and
 * read_models_outcome sort transport failures, then body read failures, then non-2xx answers, then
 * 2xx bodies, in that order. A non-2xx body is reduced by server_error to a message, type and
 * code, which openai_failure classifies and openai_status_error words. Nothing here keeps state
 * between calls.
 */
#include "engine/openai_chat.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "common/text.h"
#include "engine/endpoints.h"

namespace vl {

namespace {

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

// Only ASCII space, tab, CR and LF are dropped; other Unicode space stays.
std::string_view trim_left(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\n' || s.front() == '\r' || s.front() == '\t'))
    s.remove_prefix(1);
  return s;
}

// What a failure body says, in either server's shape: {"error":{"message","type","code"}}
// (OpenAI, llama-server, Ollama's /v1), {"error":"…"} (Ollama's own API), {"message":"…"}.
struct ServerError {
  std::string message;
  std::string type;
  std::string code; // when a string
};

// The nested error object wins; a top-level "message" only fills a message still empty; failing
// both, the whole body with its leading white space trimmed stands in, so a plain-text error page
// still says something. For example {"error":"model 'x' not found"} gives that text with an empty
// type and code.
ServerError server_error(std::string_view body) {
  ServerError e;
  const auto j = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (j.is_object()) {
    if (auto err = j.find("error"); err != j.end()) {
      if (err->is_string()) e.message = err->get<std::string>();
      if (err->is_object()) {
        if (auto m = err->find("message"); m != err->end() && m->is_string()) e.message = m->get<std::string>();
        if (auto t = err->find("type"); t != err->end() && t->is_string()) e.type = t->get<std::string>();
        if (auto c = err->find("code"); c != err->end() && c->is_string()) e.code = c->get<std::string>();
      }
    }
    if (auto m = j.find("message"); e.message.empty() && m != j.end() && m->is_string())
      e.message = m->get<std::string>();
  }
  if (e.message.empty()) e.message = std::string(trim_left(body));
  return e;
}

// Either the server's code or its wording counts: "Model llama3 does not exist" lowers to text
// holding "model" and "does not exist".
bool is_unknown_model(const ServerError& e) {
  const std::string m = ascii_lower(e.message);
  return e.code == "model_not_found" ||
         (contains(m, "model") && (contains(m, "not found") || contains(m, "does not exist")));
}

bool is_context_exceeded(const ServerError& e) {
  const std::string m = ascii_lower(e.message);
  // The typed error is matched exactly; the phrases catch servers that only say it in words, in
  // any case.
  return e.type == "exceed_context_size_error" || contains(m, "context size") || contains(m, "context length") ||
         contains(m, "context window") || contains(m, "maximum context");
}

std::string origin_of(const std::string& base_url) {
  const auto u = parse_url(base_url);
  return u ? url_origin(*u) : base_url;
}

// The usual servers by their usual ports, so the hint names the program to start.
std::string server_hint(const std::string& base_url) {
  const auto u = parse_url(base_url);
  if (u && u->port == "11434") return "is Ollama running?";
  if (u && u->port == "8080") return "is llama-server running?";
  return "is the model server running?";
}

Error time_limit_error(const OpenAiTarget& t, const Error& cause) {
  // The transport's error stays attached as the cause beneath this advice.
  return cause.wrap("Your model did not answer within " + std::to_string(t.time_limit_seconds) +
                    " s — raise the time limit in Settings or try a smaller model");
}

} // namespace

std::string openai_base(std::string_view base_url) {
  std::string base(trim_unicode(base_url));
  while (!base.empty() && base.back() == '/') base.pop_back();
  if (auto u = parse_url(base); u && u->path.empty() && base.find_first_of("?#") == std::string::npos) base += "/v1";
  return base;
}

std::string openai_chat_url(std::string_view base_url) { return openai_base(base_url) + "/chat/completions"; }

std::string openai_models_url(std::string_view base_url) { return openai_base(base_url) + "/models"; }

Result<std::string> openai_chat_body(const std::string& model, const std::string& system, const std::string& user,
                                     unsigned max_tokens) {
  // ordered_json keeps insertion order; dump throws on a string that is not valid UTF-8, which
  // reaches the caller as "serialize request".
  try {
    nlohmann::ordered_json sys;
    sys["role"] = "system";
    sys["content"] = system;
    nlohmann::ordered_json usr;
    usr["role"] = "user";
    usr["content"] = user;
    nlohmann::ordered_json body;
    body["model"] = model;
    body["messages"] = nlohmann::ordered_json::array({sys, usr});
    body["max_tokens"] = max_tokens;
    body["stream"] = false;
    return body.dump();
  } catch (const std::exception& e) {
    return Error(e.what()).wrap("serialize request");
  }
}

// Examples: "\n<think>plan</think>\n\nHi" gives "Hi"; "plan</think> Hi" gives "Hi" by the second
// case; "Hi" and "a <think>b</think> c" come back untouched, their leading white space included.
std::string strip_think(std::string_view content) {
  std::string_view s = trim_left(content);
  constexpr std::string_view open = "<think>", close = "</think>";
  if (s.substr(0, open.size()) == open) {
    const size_t end = s.find(close);
    if (end == std::string_view::npos) return {};
    return std::string(trim_left(s.substr(end + close.size())));
  }
  // Templates that open the block in the prompt leave only its end in the reply.
  if (const size_t end = s.find(close); end != std::string_view::npos && !contains(s.substr(0, end), open))
    return std::string(trim_left(s.substr(end + close.size())));
  return std::string(content);
}

Result<std::string> read_chat_content(std::string_view body) {
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(body);
  } catch (const std::exception& e) {
    return Error(display_text(e.what())).wrap("parse json");
  }
  const nlohmann::json* content = nullptr;
  if (j.is_object()) {
    auto choices = j.find("choices");
    // Only the first choice is read; a reply without a usable choices[0].message ends as "no
    // choices in the model's reply".
    if (choices != j.end() && choices->is_array() && !choices->empty() && choices->front().is_object()) {
      const auto& first = choices->front();
      auto msg = first.find("message");
      if (msg != first.end() && msg->is_object()) {
        auto c = msg->find("content");
        // A message with no "content" member counts as an empty answer, not as a malformed reply;
        // a null or non-string content does too, at the next check.
        content = c != msg->end() ? &*c : nullptr;
        if (!content) return Error("The model gave an empty answer");
      }
    }
  }
  if (!content) return Error("no choices in the model's reply");
  if (!content->is_string()) return Error("The model gave an empty answer");
  std::string text = strip_think(content->get_ref<const std::string&>());
  // A reply that was all reasoning block, or only white space, ends here as an empty answer.
  if (trim_unicode(text).empty()) return Error("The model gave an empty answer");
  return text;
}

OpenAiFailure openai_failure(long status, std::string_view body) {
  ServerError e = server_error(body);
  OpenAiFailure f;
  // Order matters: a 503 that says "loading" wins, and 401 always means the key; the message tests
  // run before the bare 404 check, so a 404 saying "model 'x' not found" is UnknownModel rather
  // than NotFound. Anything unmatched stays Other.
  if (status == 503 && contains(ascii_lower(e.message), "loading"))
    f.kind = OpenAiFailure::Loading;
  else if (status == 401)
    f.kind = OpenAiFailure::KeyRefused;
  else if (is_unknown_model(e))
    f.kind = OpenAiFailure::UnknownModel;
  else if (is_context_exceeded(e))
    f.kind = OpenAiFailure::ContextExceeded;
  else if (status == 404)
    f.kind = OpenAiFailure::NotFound;
  f.message = std::move(e.message);
  return f;
}

Error openai_status_error(long status, std::string_view body, const OpenAiTarget& target) {
  const OpenAiFailure f = openai_failure(status, body);
  switch (f.kind) {
  case OpenAiFailure::Loading: return Error("The model is still loading — try again in a moment");
  case OpenAiFailure::KeyRefused:
    // The same 401 is worded by whether a key went with the request: refused versus asked for.
    return Error(target.with_key ? "The model server refused the API key — check the key for your model in Settings"
                                 : "The model server asks for an API key — add it for your model in Settings");
  case OpenAiFailure::UnknownModel:
    return Error("The model server has no model \"" + display_text(target.model, 80) +
                 "\" — choose one it lists (Test connection shows them)");
  case OpenAiFailure::ContextExceeded:
    return Error("The draft does not fit in the model's context — shorten it, or give the model a larger context");
  case OpenAiFailure::NotFound:
    return Error("No OpenAI-compatible API answers under " + display_text(openai_base(target.base_url), 120) +
                 " — check the URL (it usually ends in /v1)");
  case OpenAiFailure::Other: break;
  }
  // Other failures quote the server's own text, passed through display_text with a limit of 200.
  return Error("The model server answered HTTP " + std::to_string(status) + " " + std::string(http_reason(status)) +
               ": " + display_text(f.message, 200));
}

Error openai_transport_error(TransportKind kind, const Error& cause, const OpenAiTarget& target) {
  switch (kind) {
  case TransportKind::Timeout: return time_limit_error(target, cause);
  // Connect failures name the origin and guess the program from the port; other kinds only name
  // the origin.
  case TransportKind::Connect:
    return cause.wrap("No model server answers at " + origin_of(target.base_url) + " — " +
                      server_hint(target.base_url));
  default: return cause.wrap("Cannot reach the model server at " + origin_of(target.base_url));
  }
}

Result<std::string> read_chat_outcome(const HttpOutcome& reply, const OpenAiTarget& target) {
  if (reply.send_error) return openai_transport_error(reply.kind, *reply.send_error, target);
  // A timeout while the body was still arriving is also reported as the time limit, not as a read
  // failure.
  if (reply.read_error)
    return reply.kind == TransportKind::Timeout ? time_limit_error(target, *reply.read_error)
                                                : reply.read_error->wrap("read response body");
  if (reply.status < 200 || reply.status > 299) return openai_status_error(reply.status, reply.body, target);
  return read_chat_content(reply.body);
}

Result<std::vector<std::string>> read_model_list(std::string_view body) {
  const auto j = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (!j.is_object()) return Error("the model server's list of models is not a JSON object");
  std::vector<std::string> names;
  // For each item the first of the two keys holding a non-empty string gives its name, so Ollama
  // items use "name" and fall back to "model"; repeats are skipped, keeping first-seen order.
  const auto add = [&](const nlohmann::json& list, const char* a, const char* b) {
    for (const auto& item : list) {
      if (!item.is_object()) continue;
      for (const char* key : {a, b}) {
        auto v = item.find(key);
        if (v == item.end() || !v->is_string() || v->get_ref<const std::string&>().empty()) continue;
        const std::string& name = v->get_ref<const std::string&>();
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
        break;
      }
    }
  };
  if (auto d = j.find("data"); d != j.end() && d->is_array()) add(*d, "id", "id");
  // "models" is read only when "data" yielded no names.
  if (auto m = j.find("models"); names.empty() && m != j.end() && m->is_array()) add(*m, "name", "model");
  // A list that exists but is empty, or a "data" that is not an array, yields an empty list with
  // no error; only a body with neither key fails.
  if (names.empty() && j.find("data") == j.end() && j.find("models") == j.end())
    return Error("the model server's answer holds no list of models");
  return names;
}

Result<std::vector<std::string>> read_models_outcome(const HttpOutcome& reply, const OpenAiTarget& target) {
  if (reply.send_error) return openai_transport_error(reply.kind, *reply.send_error, target);
  // Unlike a chat request, a read failure here is never worded as the time limit.
  if (reply.read_error) return reply.read_error->wrap("read response body");
  if (reply.status < 200 || reply.status > 299) return openai_status_error(reply.status, reply.body, target);
  return read_model_list(reply.body);
}

} // namespace vl
