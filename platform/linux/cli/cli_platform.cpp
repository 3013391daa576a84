#include "tools/cli_platform.h"

#include "platform/linux/curl/curl_transport.h"
#include "platform/linux/secret/libsecret_store.h"

namespace vl::cli {

// Linux streams are bytes already, and arguments are UTF-8 in any UTF-8 locale.
std::vector<std::string> prepare_process(int argc, char** argv) { return {argv, argv + argc}; }

std::unique_ptr<CredentialStore> credential_store() { return std::make_unique<LibsecretStore>(); }

// The file's private mode is the guard.
const KeyFileSeal& key_file_seal() { return plain_seal(); }

Result<std::shared_ptr<HttpTransport>> http_transport() {
  auto curl = CurlTransport::create();
  if (!curl) return curl.error();
  return std::shared_ptr<HttpTransport>(std::move(*curl));
}

} // namespace vl::cli
