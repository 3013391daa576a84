#pragma once
// The API key of the user's own model server (many need none): an entry of its own in the
// credential store, beside the Anthropic key. Never in a plain file: a store that cannot take
// it refuses the save.
#include <optional>
#include <string>

#include "common/error.h"
#include "keystore/credential_store.h"

namespace vl {

inline constexpr const char* kModelKeyUser = "model_server_api_key";

class ModelKeyStore {
public:
  explicit ModelKeyStore(CredentialStore& store) : store_(store) {}
  // None when no key is stored or the store cannot be reached (each gives one diagnostic
  // line, with the key's length only).
  std::optional<std::string> read() const;
  // An empty (or all-space) key removes the entry. Trimmed; no line breaks.
  Status save(const std::string& key) const;
  // "…" and the last four characters, or none.
  std::optional<std::string> preview() const;

private:
  CredentialStore& store_;
};

} // namespace vl
