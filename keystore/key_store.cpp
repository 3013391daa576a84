#include "keystore/key_store.h"

#include "common/files.h"
#include "common/text.h"

namespace vl {

const KeyFileSeal& plain_seal() {
  static const PlainSeal seal;
  return seal;
}

std::optional<std::string> KeyStore::key_file_path() const {
  auto dir = config_();
  if (!dir) return std::nullopt;
  return path_join(*dir, kKeyFileName);
}

std::optional<std::string> KeyStore::read_key_file() const {
  auto path = key_file_path();
  if (!path) return std::nullopt;
  const auto bytes = read_small_file(*path);
  if (!bytes) return std::nullopt;
  const auto text = seal_.open(*bytes);
  if (!text || !utf8_valid(*text)) return std::nullopt;
  auto trimmed = trim_unicode(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

Status KeyStore::write_key_file(const std::string& normalised) const {
  auto path = key_file_path();
  if (!path) return Error("config dir unavailable");
  auto sealed = seal_.seal(normalised);
  if (!sealed) return sealed.error();
  return write_private_file(*path, *sealed);
}

void KeyStore::remove_key_file() const {
  if (auto path = key_file_path()) (void)remove_file(*path);
}

Result<std::unique_ptr<CredentialEntry>> KeyStore::open_entry() const { return store_.open(kAppId, kKeyUser); }

std::optional<std::string> KeyStore::read_key() const {
  auto entry = open_entry();
  if (entry) {
    auto secret = (*entry)->get();
    if (secret) {
      diag_("[key] read: keyring HIT, len=" + std::to_string(secret->size()));
      return *secret;
    }
    diag_("[key] read: keyring MISS (" + secret.error().message() + ")");
  } else {
    diag_("[key] read: keyring OPEN_ERR (open keyring entry)");
  }
  auto path = key_file_path();
  auto key = read_key_file();
  if (!key) {
    diag_("[key] read: file MISS at " + debug_path(path ? &*path : nullptr));
    return std::nullopt;
  }
  diag_("[key] read: file HIT, len=" + std::to_string(key->size()));
  return key;
}

} // namespace vl
