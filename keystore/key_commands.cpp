#include "keystore/key_commands.h"

#include <nlohmann/json.hpp>

#include "common/text.h"
#include "engine/endpoints.h"
#include "engine/enhancer.h"

namespace vl {

KeyCommands::KeyCommands(KeyStore& store, TaskRunner& tasks, std::string anthropic_url, Post post)
    : store_(store), tasks_(tasks), url_(std::move(anthropic_url)), post_(std::move(post)) {
  if (!post_)
    post_ = [](HttpRequest r, HttpClient::Done d) { Enhancer::shared_client()->post(std::move(r), std::move(d)); };
}

std::string KeyCommands::format_error() {
  return std::string("Doesn't look like an Anthropic API key — expected `") + kKeyPrefix + "…`.";
}

std::string KeyCommands::verification_body() {
  // nlohmann::json sorts members by name, which is the order this request is sent in.
  nlohmann::json body = {{"model", ENHANCE_MODEL},
                         {"max_tokens", 1},
                         {"messages", nlohmann::json::array({{{"role", "user"}, {"content", "ok"}}})}};
  return body.dump();
}

Status KeyCommands::judge_verification(const HttpOutcome& reply) {
  if (reply.send_error) {
    switch (reply.kind) {
    case TransportKind::Timeout: return Error("Anthropic did not respond in 30s. Check your internet.");
    case TransportKind::Connect: return Error("Can't reach Anthropic. Check your internet.");
    default: return Error("Network error: " + reply.send_error->message());
    }
  }
  const long s = reply.status;
  if (s >= 200 && s <= 299) return {};
  if (s == 401 || s == 403)
    return Error(std::string("Anthropic rejected the key. Double-check it at ") + kConsoleHost + ".");
  if (s == 429) return Error("Rate-limited by Anthropic. Wait a moment and try again.");
  const std::string body = reply.read_error ? std::string() : reply.body;
  return Error("Anthropic returned HTTP " + std::to_string(s) + " " + std::string(http_reason(s)) + ": " +
               display_text(body, body.size()));
}

void KeyCommands::set_anthropic_key(const std::string& raw, std::function<void(Status)> done) {
  const std::string key(trim_unicode(raw));
  if (key.empty()) {
    if (auto entry = store_.open_entry()) (void)(*entry)->remove();
    store_.remove_key_file();
    return done({});
  }
  if (key.size() < 30 || key.rfind(kKeyPrefix, 0) != 0) return done(Error(format_error()));
  // The key goes into a header: one with control characters is never sent.
  if (!valid_header_value(key)) return done(Error("Network error: the API key is not a valid HTTP header value"));
  if (auto s = check_endpoint(url_); !s) return done(Error("Network error: " + s.error().message()));

  HttpRequest req{url_, anthropic_headers(key), verification_body()};
  post_(std::move(req), [this, key, done](HttpOutcome reply) {
    Status verdict = judge_verification(reply);
    // Leave the I/O thread at once: saving talks to the credential store.
    tasks_.spawn([this, key, done, verdict] {
      if (!verdict) return done(verdict);
      save_verified(key, done);
    });
  });
}

void KeyCommands::save_verified(const std::string& key, const std::function<void(Status)>& done) {
  // The credential store first; the plain file only when the store cannot take the key.
  auto entry = store_.open_entry();
  std::string fallback_line;
  if (entry) {
    auto set = (*entry)->set(key);
    if (set) {
      store_.diag("[key] save: keyring OK");
      store_.remove_key_file();
      return done({});
    }
    fallback_line = "[key] save: keyring SET_ERR (" + set.error().message() + ") — file fallback covers it";
  } else {
    fallback_line = "[key] save: keyring OPEN_ERR (open keyring entry) — file fallback covers it";
  }
  store_.diag(fallback_line);
  if (auto w = store_.write_key_file(key); !w) return done(w);
  auto path = store_.key_file_path();
  store_.diag("[key] save: file written at " + debug_path(path ? &*path : nullptr));
  done({});
}

bool KeyCommands::has_anthropic_key() { return store_.read_key().has_value(); }

std::optional<std::string> KeyCommands::anthropic_key_preview() {
  auto key = store_.read_key();
  if (!key) return std::nullopt;
  return std::string(kKeyPrefix) + "…" + std::string(utf8_tail(*key, 4));
}

std::string KeyCommands::debug_key_state() {
  std::string ring;
  if (auto entry = store_.open_entry()) {
    auto secret = (*entry)->get();
    ring = secret ? "keyring: HIT (len=" + std::to_string(secret->size()) + ")"
                  : "keyring: MISS (" + secret.error().message() + ")";
  } else {
    ring = "keyring: OPEN_ERR (open keyring entry)";
  }
  auto path = store_.key_file_path();
  const std::string where = path ? *path : "<no config dir>";
  auto key = store_.read_key_file();
  std::string file = key ? "file: HIT (len=" + std::to_string(key->size()) + ") @ " + where : "file: MISS @ " + where;
  return ring + " | " + file;
}

} // namespace vl
