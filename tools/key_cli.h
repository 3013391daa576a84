#pragma once
// veltrik-enhance --save-key / --forget-key: the settings page's key commands for scripts and
// machines without the pages.
#include <iosfwd>
#include <memory>
#include <string>

#include "engine/transport.h"
#include "keystore/key_store.h"

namespace vl {

// The key comes on `in`, never from an argument (other processes can read those). It is
// checked and verified with the provider as the settings page does, then stored. 0 saved,
// 1 refused or not stored (the reason on standard error), 2 nothing on `in`.
int save_key_command(KeyStore& keys, const std::string& anthropic_url, std::shared_ptr<HttpTransport> http,
                     std::istream& in);

// Removes the credential entry and the key file; what is not there is no failure. 0.
int forget_key_command(KeyStore& keys, const std::string& anthropic_url, std::shared_ptr<HttpTransport> http);

} // namespace vl
