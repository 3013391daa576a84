#pragma once
#include "keystore/credential_store.h"

namespace vl {

// Secret Service (libsecret) entries on the generic schema with the attributes
// service=<id> and username=<user>, so `secret-tool lookup service … username …` finds them.
// Thread-safe: the synchronous libsecret calls run their own main context.
class LibsecretStore final : public CredentialStore {
public:
  Result<std::unique_ptr<CredentialEntry>> open(const std::string& service, const std::string& user) override;
};

} // namespace vl
