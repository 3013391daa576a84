#pragma once
// Page commands that save, check, show and diagnose the API key.
#include <functional>
#include <optional>
#include <string>

#include "common/error.h"
#include "common/ports.h"
#include "keystore/key_store.h"

namespace vl {

inline constexpr const char* kKeyPrefix = "sk-ant-";

class KeyCommands {
public:
  // Checks a key with the provider; `done` gets success or the text to show, on any thread.
  using Verify = std::function<void(const std::string& key, std::function<void(Status)> done)>;
  KeyCommands(KeyStore& store, TaskRunner& tasks, Verify verify);

  // Async: `done` gets success or the error text, on a task-runner thread.
  void set_anthropic_key(const std::string& key, std::function<void(Status)> done);
  bool has_anthropic_key();
  std::optional<std::string> anthropic_key_preview();
  std::string debug_key_state();

  static std::string format_error();

private:
  void save_verified(const std::string& key, const std::function<void(Status)>& done);
  KeyStore& store_;
  TaskRunner& tasks_;
  Verify verify_;
};

} // namespace vl
