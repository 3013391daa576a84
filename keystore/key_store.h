#pragma once
// The user's Anthropic API key: the credential store first, a private file as fallback.
// Nothing is cached: every read goes to the stores.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/config.h"
#include "common/diag.h"
#include "common/error.h"
#include "common/files.h"
#include "keystore/credential_store.h"
#include "keystore/key_file_seal.h"

namespace vl {

inline constexpr const char* kKeyUser = "anthropic_api_key";
inline constexpr const char* kKeyFileName = "anthropic.key";

class KeyStore {
public:
  using ConfigDir = std::function<std::optional<std::string>()>;
  using DiagLine = std::function<void(std::string_view)>;

  explicit KeyStore(CredentialStore& store, ConfigDir config = vl::config_dir, DiagLine diag = vl::diag,
                    const KeyFileSeal& seal = plain_seal())
      : store_(store), config_(std::move(config)), diag_(std::move(diag)), seal_(seal) {}

  std::optional<std::string> key_file_path() const;
  std::optional<std::string> read_key_file() const;
  // The key's sealed form (KeyFileSeal), created 0600 from the start in a 0700 directory,
  // written atomically; a symbolic link at the path is replaced, never followed.
  Status write_key_file(const std::string& normalised) const;
  void remove_key_file() const;
  // Credential store, then file; writes the "[key] read: …" lines.
  std::optional<std::string> read_key() const;

  // The credential entry for the key; an error when the store cannot be reached.
  Result<std::unique_ptr<CredentialEntry>> open_entry() const;
  void diag(std::string_view line) const { diag_(line); }

private:
  CredentialStore& store_;
  ConfigDir config_;
  DiagLine diag_;
  const KeyFileSeal& seal_;
};

} // namespace vl
