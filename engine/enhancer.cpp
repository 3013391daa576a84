/*
 * Drives one enhancement from draft to reply. It builds the prompt, reads the provider choice and
 * the guard switch afresh, scans the draft for credentials, then sends to the user's model server,
 * Anthropic or the hosted service. Early failures call done on the calling thread; otherwise done
 * runs once from the transport's callback. send_anthropic and send_hosted validate the endpoint
 * and headers and report refusals through the same HttpOutcome path as network errors.
 * enhance_blocking wraps enhance for synchronous callers.
 */
#include "engine/enhancer.h"

#include <future>

#include <nlohmann/json.hpp>

#include "common/config.h"
#include "common/diag.h"
#include "common/files.h"
#include "common/text.h"
#include "common/timeline.h"
#include "engine/guard_settings.h"
#include "engine/messages.h"
#include "engine/secret_scan.h"
#include "engine/user_presets.h"

namespace vl {

Enhancer::Enhancer(EventSink& events, KeyLookup read_key, Endpoints endpoints, std::shared_ptr<HttpTransport> transport,
                   ScanSwitch scan_enabled)
    : events_(events), read_key_(std::move(read_key)), scan_enabled_(std::move(scan_enabled)),
      endpoints_(std::move(endpoints)), transport_(std::move(transport)) {
  // Both defaults reread the configuration folder on each call, so edits to the guard or provider
  // file take effect on the next run.
  if (!scan_enabled_) scan_enabled_ = [] { return secret_scan_enabled(config_dir()); };
  provider_ = [] { return load_provider_settings(config_dir()); };
}

void Enhancer::set_provider(ProviderLookup provider, KeyLookup model_key) {
  // A null provider lookup keeps the current one, but the model key lookup is always replaced,
  // even by null.
  if (provider) provider_ = std::move(provider);
  model_key_ = std::move(model_key);
}

ModelServer Enhancer::model_server(const ProviderSettings& settings) const {
  return {settings.base_url, settings.model, settings.time_limit_seconds, model_key_ ? model_key_() : std::nullopt};
}

void Enhancer::enhance_own_model(const MessagesRequest& req, const ModelServer& server, Done done, Announce announce) {
  // Refused before the announcement: nothing was sent, so the pill never waits.
  if (auto s = check_model_server(server); !s) return done(s.error());
  try {
    // A throwing event sink is ignored: the request still goes out and done still runs.
    if (announce == Announce::Progress) events_.emit("enhance:progress", kOwnModelStage);
  } catch (...) {
  }
  timeline_mark("engine: request to the model server");
  model_server_chat(transport(), server, req.system, req.message.content, [done = std::move(done)](auto r) {
    timeline_mark("engine: HTTP reply in");
    done(std::move(r));
  });
}

void Enhancer::send_anthropic(const std::string& key, std::string body, HttpTransport::Done done) const {
  // Refusals are delivered as a failed send through done, the same shape the transport uses, so
  // callers handle one error path.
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
  const auto custom = own_preset(preset);
  // Only names that are not built in and are found among the user's files count as custom; others
  // go to build_request, which may refuse an unknown preset.
  auto req = custom ? PromptLibrary::build_custom_request(ENHANCE_MODEL, custom->text, draft)
                    : PromptLibrary::build_request(ENHANCE_MODEL, preset, draft);
  if (!req) return done(Error(req.error().message()));
  const ProviderSettings choice = provider_();
  for (const auto& problem : choice.problems) diag("[provider] " + problem);
  const bool own = choice.provider == Provider::OpenAi;
  std::optional<ModelServer> server;
  if (own) server = model_server(choice);
  const bool scan = scan_enabled_();
  std::optional<std::string> key;
  bool key_read = false;
  // The key is read early only when it is needed to decide: for the model server, for a custom
  // preset that needs a key, or for the scan, which looks for the stored key in the draft.
  if (own) {
    key = server->key;
    key_read = true;
  } else if (custom || scan) {
    key = read_key_ ? read_key_() : std::nullopt;
    key_read = true;
  }
  // The hosted service answers only the built-in presets: the user's text is never sent there.
  if (custom && !own && (choice.provider == Provider::Hosted || !key))
    return done(Error(own_preset_needs_own_model(preset)));
  if (scan) {
    // The user's rules and allowed values, read afresh like the switch.
    const GuardSettings guard = load_guard_settings(config_dir());
    for (const auto& problem : guard.problems) diag("[guard] " + problem);
    // With no key, an empty view is passed, so the scan uses only the rules and built-in patterns.
    if (auto hit = find_secret(draft, key ? std::string_view(*key) : std::string_view(), &guard.rules))
      return done(Error(refusal_message(*hit)));
  }
  if (own) return enhance_own_model(*req, *server, std::move(done), announce);
  auto body = write_messages_body(*req);
  if (!body) return done(body.error());

  // Announced once per call, before any traffic (and, with the guard off, before the key
  // lookup); a failed broadcast does not stop the call.
  try {
    if (announce == Announce::Progress) events_.emit("enhance:progress", "calling_api");
  } catch (...) {
  }
  if (!key_read && read_key_) key = read_key_();
  // Choosing Hosted drops any key read for the scan, so that key never goes to the hosted service.
  if (choice.provider == Provider::Hosted) key.reset();
  if (choice.provider == Provider::Anthropic && !key)
    return done(Error("No Anthropic API key is stored — paste it in Settings, or choose another provider there"));

  // The route follows the key: with one the call goes to Anthropic, without one to the hosted
  // service; the same flag picks the error's prefix.
  const bool anthropic = key.has_value();
  auto on_reply = [done = std::move(done), anthropic](HttpOutcome o) {
    timeline_mark("engine: HTTP reply in");
    if (o.send_error) return done(o.send_error->wrap(anthropic ? "call anthropic" : "call proxy"));
    done(read_messages_reply(o));
  };
  timeline_mark("engine: key looked up, request to the HTTP client");
  if (anthropic)
    send_anthropic(*key, std::move(*body), std::move(on_reply));
  else
    send_hosted(std::move(*body), std::move(on_reply));
}

Result<std::string> Enhancer::enhance_blocking(const std::string& draft, const std::string& preset) {
  // std::function needs a copyable callable and a promise is move-only, so the promise is shared;
  // get blocks until done has run.
  auto promise = std::make_shared<std::promise<Result<std::string>>>();
  auto future = promise->get_future();
  enhance(draft, preset, [promise](Result<std::string> r) { promise->set_value(std::move(r)); });
  return future.get();
}

} // namespace vl
