#pragma once
// What veltrik-enhance takes from the operating system. Each platform folder implements it
// (platform/<os>/cli/), so the program itself stays the same everywhere.
#include <memory>
#include <string>
#include <vector>

#include "common/error.h"
#include "engine/transport.h"
#include "keystore/credential_store.h"
#include "keystore/key_file_seal.h"

namespace vl::cli {

// Standard input and output carry bytes unchanged (a draft's line ends included); the
// arguments come back as UTF-8, the program's name first.
std::vector<std::string> prepare_process(int argc, char** argv);

// The system's credential store for the key and the model server's key.
std::unique_ptr<CredentialStore> credential_store();

// What the key file holds for a key: sealed for the user where the system can.
const KeyFileSeal& key_file_seal();

// The HTTP client, with the system's certificates and proxy settings.
Result<std::shared_ptr<HttpTransport>> http_transport();

} // namespace vl::cli
