#pragma once
// Verifies an Anthropic API key with one minimal Messages request, judged by its status.
#include <functional>
#include <memory>
#include <string>

#include "common/error.h"
#include "engine/transport.h"

namespace vl {

inline constexpr const char* kConsoleHost = "console.anthropic.com";

class KeyVerifier {
public:
  // `anthropic_url` is the Messages endpoint; `transport` the program's one (never null).
  KeyVerifier(std::string anthropic_url, std::shared_ptr<HttpTransport> transport);

  // `done` gets success or the text to show, once, on the I/O thread (or at once when
  // the key or endpoint cannot be used).
  void verify(const std::string& key, std::function<void(Status)> done) const;

  static Status judge(const HttpOutcome& reply);
  // {"max_tokens":1,"messages":[{"content":"ok","role":"user"}],"model":…}
  static std::string request_body();

private:
  std::string url_;
  std::shared_ptr<HttpTransport> transport_;
};

} // namespace vl
