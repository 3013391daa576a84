#include "engine/enhancer.h"

#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>

#include <nlohmann/json.hpp>

#include "common/config.h"
#include "common/diag.h"
#include "common/files.h"
#include "common/text.h"
#include "common/timeline.h"
#include "engine/guard_settings.h"
#include "engine/secret_scan.h"
#include "engine/user_presets.h"

namespace vl {

Enhancer::Enhancer(EventSink& events, KeyLookup read_key, Endpoints endpoints, std::shared_ptr<HttpTransport> transport,
                   ScanSwitch scan_enabled)
    : events_(events), read_key_(std::move(read_key)), scan_enabled_(std::move(scan_enabled)),
      endpoints_(std::move(endpoints)), transport_(std::move(transport)) {
  if (!scan_enabled_) scan_enabled_ = [] { return secret_scan_enabled(config_dir()); };
}

HttpTransport& Enhancer::transport() const { return transport_ ? *transport_ : *shared_client(); }

std::shared_ptr<HttpClient> Enhancer::shared_client() {
  static std::once_flag once;
  static std::shared_ptr<HttpClient> client;
  std::call_once(once, [] {
    auto c = HttpClient::create();
    if (!c) {
      std::fprintf(stderr, "fatal: the HTTPS client cannot be initialised: %s\n", c.error().message().c_str());
      std::fflush(stderr);
      std::abort();
    }
    client = std::move(*c);
  });
  return client;
}

Result<std::string> Enhancer::write_body(const MessagesRequest& req) {
  try {
    nlohmann::ordered_json msg;
    msg["role"] = req.message.role;
    msg["content"] = req.message.content;
    nlohmann::ordered_json body;
    body["model"] = req.model;
    body["max_tokens"] = req.max_tokens;
    body["system"] = req.system;
    body["messages"] = nlohmann::ordered_json::array({msg});
    return body.dump();
  } catch (const std::exception& e) {
    return Error(e.what()).wrap("serialize request");
  }
}

void Enhancer::send_anthropic(const std::string& key, std::string body, HttpTransport::Done done) const {
  const auto fail = [&](std::string cause) {
    HttpOutcome o;
    o.send_error = Error(std::move(cause));
    o.kind = TransportKind::Other;
    done(std::move(o));
  };
  // A stored value is not trimmed, so it may carry a line break: never put it on the wire.
  if (!valid_header_value(key)) return fail("the API key is not a valid HTTP header value");
  if (auto s = check_endpoint(endpoints_.anthropic); !s) return fail(s.error().message());
  HttpRequest req{endpoints_.anthropic, anthropic_headers(key), std::move(body)};
  transport().post(std::move(req), std::move(done));
}

void Enhancer::send_hosted(std::string body, HttpTransport::Done done) const {
  if (auto s = check_endpoint(endpoints_.hosted); !s) {
    HttpOutcome o;
    o.send_error = s.error();
    o.kind = TransportKind::Other;
    return done(std::move(o));
  }
  HttpRequest req{endpoints_.hosted, hosted_headers(endpoints_.hosted_token), std::move(body)};
  transport().post(std::move(req), std::move(done));
}

Result<std::string> Enhancer::read_reply(const HttpOutcome& reply) {
  if (reply.read_error) return reply.read_error->wrap("read response body");
  const std::string& body = reply.body;
  if (reply.status < 200 || reply.status > 299) {
    const auto j = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (j.is_object()) {
      // An empty message would reach people as a blank failure: fall through to what else the body says.
      if (auto m = j.find("message"); m != j.end() && m->is_string() && !m->get_ref<const std::string&>().empty())
        return Error(m->get<std::string>());
      // nlohmann::json keeps object members sorted by name: the compact form is alphabetical.
      if (auto e = j.find("error"); e != j.end())
        return Error(e->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }
    // The whole body, but as valid UTF-8: error texts travel to pages and JSON payloads.
    return Error("HTTP " + std::to_string(reply.status) + " " + std::string(http_reason(reply.status)) + ": " +
                 display_text(body, body.size()));
  }
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(body);
  } catch (const std::exception& e) {
    // The parser quotes the bytes it stopped at, raw and as long as the token: keep it short and valid.
    return Error(display_text(e.what())).wrap("parse json");
  }
  if (!j.is_object()) return Error("no content array");
  auto content = j.find("content");
  if (content == j.end() || !content->is_array()) return Error("no content array");
  std::string out;
  for (const auto& block : *content) {
    if (!block.is_object()) continue;
    auto type = block.find("type");
    if (type == block.end() || !type->is_string() || type->get_ref<const std::string&>() != "text") continue;
    auto text = block.find("text");
    if (text != block.end() && text->is_string()) out += text->get_ref<const std::string&>();
  }
  if (out.empty()) return Error("empty response");
  return out;
}

namespace {
// A name the program does not know may be one of the user's own presets, read now.
std::optional<UserPreset> own_preset(const std::string& name) {
  if (is_builtin_preset(name)) return std::nullopt;
  const auto dir = config_dir();
  return dir ? find_user_preset(*dir, name) : std::nullopt;
}
} // namespace

std::string own_preset_needs_own_model(const std::string& name) {
  return "\u201c" + name +
         "\u201d is one of your own presets: it needs your own Anthropic key or model. The hosted service runs only "
         "the built-in presets.";
}

void Enhancer::enhance(const std::string& draft, const std::string& preset, Done done, Announce announce) {
  // The length limit first: a draft refused for its size causes no key lookup.
  const auto own = own_preset(preset);
  auto req = own ? PromptLibrary::build_custom_request(ENHANCE_MODEL, own->text, draft)
                 : PromptLibrary::build_request(ENHANCE_MODEL, preset, draft);
  if (!req) return done(Error(req.error().message()));
  const bool scan = scan_enabled_();
  std::optional<std::string> key;
  bool key_read = false;
  if (own || scan) {
    key = read_key_ ? read_key_() : std::nullopt;
    key_read = true;
  }
  // The hosted service answers only the built-in presets: the user's text is never sent there.
  if (own && !key) return done(Error(own_preset_needs_own_model(preset)));
  if (scan) {
    // The user's rules and allowed values, read afresh like the switch.
    const GuardSettings guard = load_guard_settings(config_dir());
    for (const auto& problem : guard.problems) diag("[guard] " + problem);
    if (auto hit = find_secret(draft, key ? std::string_view(*key) : std::string_view(), &guard.rules))
      return done(Error(refusal_message(*hit)));
  }
  auto body = write_body(*req);
  if (!body) return done(body.error());

  // Announced once per call, before any traffic (and, with the guard off, before the key
  // lookup); a failed broadcast does not stop the call.
  try {
    if (announce == Announce::Progress) events_.emit("enhance:progress", "calling_api");
  } catch (...) {
  }
  if (!transport_) shared_client();
  if (!key_read && read_key_) key = read_key_();

  const bool anthropic = key.has_value();
  auto on_reply = [done = std::move(done), anthropic](HttpOutcome o) {
    timeline_mark("engine: HTTP reply in");
    if (o.send_error) return done(o.send_error->wrap(anthropic ? "call anthropic" : "call proxy"));
    done(read_reply(o));
  };
  timeline_mark("engine: key looked up, request to the HTTP client");
  if (anthropic)
    send_anthropic(*key, std::move(*body), std::move(on_reply));
  else
    send_hosted(std::move(*body), std::move(on_reply));
}

Result<std::string> Enhancer::enhance_blocking(const std::string& draft, const std::string& preset) {
  auto promise = std::make_shared<std::promise<Result<std::string>>>();
  auto future = promise->get_future();
  enhance(draft, preset, [promise](Result<std::string> r) { promise->set_value(std::move(r)); });
  return future.get();
}

} // namespace vl
