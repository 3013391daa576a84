#pragma once
// Page commands for the provider choice: which service enhances, the own model server's URL,
// model, time limit and key, and "Test connection".
#include <functional>
#include <optional>
#include <string>

#include "core/command_router.h"

namespace vl {

class Enhancer;
class ModelKeyStore;

using ConfigDirLookup = std::function<std::optional<std::string>()>;

// get_provider, set_provider, set_model_key, test_model_connection.
void register_provider_commands(CommandRouter& router, Enhancer& enhancer, ModelKeyStore& model_keys,
                                ConfigDirLookup config_dir);

} // namespace vl
