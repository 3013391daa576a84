#pragma once
// Page commands that save, check, show and diagnose the API key.
#include <functional>
#include <optional>
#include <string>

#include "common/error.h"
#include "common/ports.h"
#include "engine/http_client.h"
#include "keystore/key_store.h"

namespace vl {

inline constexpr const char* kKeyPrefix = "sk-ant-";
inline constexpr const char* kConsoleHost = "console.anthropic.com";

class KeyCommands {
public:
  using Post = std::function<void(HttpRequest, HttpClient::Done)>;
  // `post` defaults to the shared HTTPS client; `anthropic_url` is the Messages endpoint.
  KeyCommands(KeyStore& store, TaskRunner& tasks, std::string anthropic_url, Post post = {});

  // Async: `done` gets success or the error text, on a task-runner thread.
  void set_anthropic_key(const std::string& key, std::function<void(Status)> done);
  bool has_anthropic_key();
  std::optional<std::string> anthropic_key_preview();
  std::string debug_key_state();

  // The verification outcome for a reply (exposed for tests).
  static Status judge_verification(const HttpOutcome& reply);
  static std::string format_error();
  static std::string verification_body();

private:
  void save_verified(const std::string& key, const std::function<void(Status)>& done);
  KeyStore& store_;
  TaskRunner& tasks_;
  std::string url_;
  Post post_;
};

} // namespace vl
