#pragma once
// One HTTPS client for the whole program: libcurl's multi interface driven by one I/O
// thread, so no caller holds a thread while it waits for the network, and connections
// are pooled and reused between requests.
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

class HttpClient final : public HttpTransport {
public:
  static constexpr const char* kUserAgent = "Veltrik/0.1.0";
  static constexpr long kTotalTimeoutMs = 30000;
  static constexpr long kConnectTimeoutMs = 10000;
  // Far above any real reply; past it the transfer fails with a read error.
  static constexpr size_t kMaxReplyBytes = size_t{4} << 20;

  // Fails only when libcurl or its TLS backend cannot start.
  static Result<std::shared_ptr<HttpClient>> create();
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Queues one POST. `done` runs on the I/O thread exactly once and must not block it.
  void post(HttpRequest request, Done done) override;
  void get(HttpRequest request, Done done) override;

  struct Transfer;

private:
  HttpClient() = default;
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
