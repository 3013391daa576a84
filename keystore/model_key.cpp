#include "keystore/model_key.h"

#include "common/config.h"
#include "common/diag.h"
#include "common/text.h"

namespace vl {

std::optional<std::string> ModelKeyStore::read() const {
  auto entry = store_.open(kAppId, kModelKeyUser);
  if (!entry) {
    diag("[model-key] read: keyring OPEN_ERR (open keyring entry)");
    return std::nullopt;
  }
  auto secret = (*entry)->get();
  if (!secret || secret->empty()) return std::nullopt;
  return *secret;
}

Status ModelKeyStore::save(const std::string& raw) const {
  const std::string key(trim_unicode(raw));
  for (unsigned char c : key)
    if (c < 0x20 || c == 0x7F) return Error("The API key holds a line break or another control character");
  auto entry = store_.open(kAppId, kModelKeyUser);
  if (!entry) return Error("The credential store cannot be reached, so the key for your model is not saved");
  if (key.empty()) {
    (void)(*entry)->remove();
    diag("[model-key] removed");
    return {};
  }
  if (auto s = (*entry)->set(key); !s)
    return Error("The credential store did not take the key for your model: " + s.error().message());
  diag("[model-key] save: keyring OK, len=" + std::to_string(key.size()));
  return {};
}

std::optional<std::string> ModelKeyStore::preview() const {
  auto key = read();
  if (!key) return std::nullopt;
  return "…" + std::string(utf8_tail(*key, 4));
}

} // namespace vl
