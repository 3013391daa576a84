#pragma once
// The HTTP transport on Windows: WinHTTP with the system certificate store and the user's
// proxy settings. Each request runs on a thread of its own, so no caller waits for the
// network; WinHTTP pools the connections of its one session. The program makes one at
// start and hands it to its users.
#include <memory>

#include "common/error.h"
#include "engine/transport.h"

namespace vl::win {

class WinHttpTransport final : public HttpTransport {
public:
  // Fails only when WinHTTP cannot open a session.
  static Result<std::shared_ptr<WinHttpTransport>> create();
  // Cancels what is in flight: each waiting `done` runs now, with an error.
  ~WinHttpTransport() override;
  WinHttpTransport(const WinHttpTransport&) = delete;
  WinHttpTransport& operator=(const WinHttpTransport&) = delete;

  void post(HttpRequest request, Done done) override;
  void get(HttpRequest request, Done done) override;

  struct Shared;

private:
  explicit WinHttpTransport(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  void start(HttpRequest request, Done done, bool get);

  std::shared_ptr<Shared> shared_;
};

} // namespace vl::win
