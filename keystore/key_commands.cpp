#include "keystore/key_commands.h"

#include "common/text.h"

namespace vl {

KeyCommands::KeyCommands(KeyStore& store, TaskRunner& tasks, Verify verify)
    : store_(store), tasks_(tasks), verify_(std::move(verify)) {}

std::string KeyCommands::format_error() {
  return std::string("Doesn't look like an Anthropic API key — expected `") + kKeyPrefix + "…`.";
}

void KeyCommands::set_anthropic_key(const std::string& raw, std::function<void(Status)> done) {
  const std::string key(trim_unicode(raw));
  if (key.empty()) {
    if (auto entry = store_.open_entry()) (void)(*entry)->remove();
    store_.remove_key_file();
    return done({});
  }
  if (key.size() < 30 || key.rfind(kKeyPrefix, 0) != 0) return done(Error(format_error()));
  verify_(key, [this, key, done](Status verdict) {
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
  std::string refusal;
  if (entry) {
    auto set = (*entry)->set(key);
    if (set) {
      store_.diag("[key] save: keyring OK");
      store_.remove_key_file();
      return done({});
    }
    refusal = "[key] save: keyring SET_ERR (" + set.error().message() + ")";
  } else {
    refusal = "[key] save: keyring OPEN_ERR (open keyring entry)";
  }
  // The line tells what happened to the file, so it is written after trying it.
  if (auto w = store_.write_key_file(key); !w) {
    store_.diag(refusal + " — file fallback failed too");
    return done(w);
  }
  store_.diag(refusal + " — file fallback covers it");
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
