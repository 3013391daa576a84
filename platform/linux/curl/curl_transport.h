#pragma once
// The HTTP transport on Linux: libcurl's multi interface driven by one I/O thread, so no
// caller holds a thread while it waits for the network, and connections are pooled and
// reused between requests. The program makes one at start and hands it to its users.
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/error.h"
#include "engine/transport.h"

namespace vl {

class CurlTransport final : public HttpTransport {
public:
  // Fails only when libcurl or its TLS backend cannot start.
  static Result<std::shared_ptr<CurlTransport>> create();
  ~CurlTransport();
  CurlTransport(const CurlTransport&) = delete;
  CurlTransport& operator=(const CurlTransport&) = delete;

  // Queues one POST. `done` runs on the I/O thread exactly once and must not block it.
  void post(HttpRequest request, Done done) override;
  void get(HttpRequest request, Done done) override;

  struct Transfer;

private:
  CurlTransport() = default;
  void queue(HttpRequest request, Done done, bool get);
  void run();
  void start(std::unique_ptr<Transfer> t);
  void finish(void* easy, int code);
  // Completes a request that never reached libcurl's pool.
  static void fail_start(std::unique_ptr<Transfer> t, std::string cause);

  void* multi_ = nullptr;
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::unique_ptr<Transfer>> pending_;
  std::vector<std::unique_ptr<Transfer>> active_;
  bool stop_ = false;
  std::thread io_;
};

} // namespace vl
