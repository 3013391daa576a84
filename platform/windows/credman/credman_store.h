#pragma once
#include <string>

#include "keystore/credential_store.h"

namespace vl {

// Generic credentials of Windows Credential Manager, kept for the user across logons.
// The target name is "<user>.<service>"; the secret is stored as UTF-16 text, as the
// system's own tools show it.
class CredmanStore final : public CredentialStore {
public:
  Result<std::unique_ptr<CredentialEntry>> open(const std::string& service, const std::string& user) override;

  static std::string target_name(const std::string& service, const std::string& user);
};

} // namespace vl
