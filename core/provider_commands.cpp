/*
 * Registers the page commands for choosing and testing the enhancement provider. Page values pass
 * through settings_from, which checks the provider name and time limit and trims the URL and
 * model. set_provider saves the result under the config directory, while test_model_connection
 * probes a ModelServer built from values not yet saved and answers with report_json. Keys live in
 * ModelKeyStore; the page receives previews passed through display_text.
 */
#include "core/provider_commands.h"

#include <cmath>

#include "common/diag.h"
#include "common/text.h"
#include "engine/enhancer.h"
#include "engine/model_server.h"
#include "engine/provider_settings.h"
#include "keystore/model_key.h"

namespace vl {

namespace {

// Absent text becomes JSON null, so the page can tell "none" from an empty string.
Json optional_text(const std::optional<std::string>& s) { return s ? Json(display_text(*s)) : Json(nullptr); }

// models is null when the report carries no list and an array, possibly empty, otherwise.
Json report_json(const ConnectionReport& r) {
  Json o;
  if (r.models) {
    o["models"] = Json::array();
    for (const auto& m : *r.models) o["models"].push_back(m);
  } else {
    o["models"] = nullptr;
  }
  o["models_error"] = optional_text(r.models_error);
  o["reply_error"] = optional_text(r.reply_error);
  return o;
}

// The page's values as settings; the time limit arrives as a JSON number.
Result<ProviderSettings> settings_from(const Json& a) {
  ProviderSettings s;
  const std::string name = a["provider"].get<std::string>();
  // An empty name keeps the provider ProviderSettings starts with; any other unknown name is an
  // error.
  if (auto p = provider_from_name(name))
    s.provider = *p;
  else if (!name.empty())
    return Error("Unknown provider \"" + display_text(name, 40) + "\"");
  s.base_url = std::string(trim_unicode(a["url"].get<std::string>()));
  s.model = std::string(trim_unicode(a["model"].get<std::string>()));
  const double t = a["time_limit"].get<double>();
  // Example: 30 passes, while 30.5 or NaN is refused.
  if (!std::isfinite(t) || t != std::floor(t)) return Error("The time limit must be whole seconds");
  // Negative limits collapse to -1 and values above one million are capped, so 5e7 becomes
  // 1000000.
  s.time_limit_seconds = t < 0 ? -1 : t > 1e6 ? 1000000 : static_cast<long>(t);
  return s;
}

} // namespace

void register_provider_commands(CommandRouter& router, Enhancer& enhancer, ModelKeyStore& model_keys,
                                ConfigDirLookup config_dir) {
  // The key's preview waits on the credential store: off the UI thread.
  router.add_async("get_provider", {}, [&](const Json&, Reply reply) {
    const ProviderSettings s = enhancer.provider();
    Json o;
    o["provider"] = provider_name(s.provider);
    o["url"] = s.base_url;
    o["model"] = s.model;
    o["time_limit"] = s.time_limit_seconds;
    o["model_key"] = optional_text(model_keys.preview());
    reply(std::move(o));
  });
  // Runs on the UI thread; the values are checked before the directory lookup, so a bad value is
  // reported even without HOME.
  router.add_sync("set_provider",
                  {{"provider", ArgType::String},
                   {"url", ArgType::String},
                   {"model", ArgType::String},
                   {"time_limit", ArgType::Number}},
                  [config_dir](const Json& a) -> Result<Json> {
                    auto s = settings_from(a);
                    if (!s) return s.error();
                    const auto dir = config_dir();
                    if (!dir) return Error("The settings folder is unknown (no HOME), so nothing is saved");
                    if (auto saved = save_provider_settings(*dir, *s); !saved)
                      return Error(display_text(saved.error().message()));
                    diag("[provider] saved: " +
                         (s->provider == Provider::Automatic ? "automatic" : provider_name(s->provider)));
                    return Json(nullptr);
                  });
  router.add_async("set_model_key", {{"key", ArgType::String}}, [&](const Json& a, Reply reply) {
    // On success the reply is the new preview, or null when the store yields none.
    if (auto s = model_keys.save(a["key"].get<std::string>()); !s) return reply(Error(s.error().message()));
    reply(optional_text(model_keys.preview()));
  });
  // The page's values, not yet saved; an empty key field means the stored key.
  router.add_async(
      "test_model_connection",
      {{"url", ArgType::String}, {"model", ArgType::String}, {"time_limit", ArgType::Number}, {"key", ArgType::String}},
      [&](const Json& a, Reply reply) {
        // Forcing the provider to "openai" lets settings_from check these fields exactly as
        // set_provider does.
        Json with_provider = a;
        with_provider["provider"] = "openai";
        auto s = settings_from(with_provider);
        if (!s) return reply(s.error());
        ModelServer server{s->base_url, s->model, s->time_limit_seconds, std::nullopt};
        const std::string typed(trim_unicode(a["key"].get<std::string>()));
        // A key field holding only whitespace trims to empty and falls back to the stored key.
        server.key = typed.empty() ? model_keys.read() : std::optional<std::string>(typed);
        // The probe's report reaches the page in a single reply.
        model_server_probe(enhancer.http(), server, [reply](ConnectionReport r) { reply(report_json(r)); });
      });
}

} // namespace vl
