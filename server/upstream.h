#pragma once
// The one client to the Messages API: keep-alive connections reused across requests, TLS
// sessions resumed, a total time limit per request and a bounded reply.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <utility> // before Boost 1.74's awaitable.hpp, which uses std::exchange unincluded

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>

#include "common/error.h"
#include "server/options.h"

namespace vl::server {

struct UpstreamUrl {
  bool tls = true;
  std::string host;
  std::string port;
  std::string target;
};

// https://HOST[:PORT]/PATH or http://… (the loopback rule is checked by the caller).
Result<UpstreamUrl> parse_upstream_url(const std::string& url);

// The URL parses, and plain http goes only to a loopback host (as the engine's rule reads it).
Status check_upstream_url(const std::string& url);

struct UpstreamReply {
  enum Kind { Answered, Timeout, Unreachable, TooLarge, Abandoned } kind = Answered;
  int status = 0;
  std::string body;
  std::string content_type;
  std::string retry_after;
  std::chrono::steady_clock::duration took{};
};

inline constexpr size_t kMaxUpstreamReply = 1 << 20;

// Lets the side that asked give up on a call (its client went away). Used from the caller's
// strand only.
struct Abandon {
  bool requested = false;
  std::function<void()> hook; // set by the call while it has I/O under way
  void request() {
    requested = true;
    if (hook) hook();
  }
};

class Upstream {
public:
  struct Config {
    UpstreamUrl url;
    std::string key; // Anthropic's x-api-key; for an OpenAI-compatible server, a bearer key or none
    UpstreamKind kind = UpstreamKind::Anthropic;
    std::optional<std::string> extra_ca;
    std::chrono::milliseconds timeout{30000};
    size_t max_reply = kMaxUpstreamReply;
  };
  static Result<std::unique_ptr<Upstream>> create(boost::asio::any_io_executor ex, Config cfg);
  ~Upstream();

  // Sends `body` unchanged with the operator's key, in the headers of the upstream's kind;
  // never throws.
  boost::asio::awaitable<UpstreamReply> post(std::string body, std::shared_ptr<Abandon> abandon);

  // Idle connections are closed; used when draining.
  void close_idle();

private:
  struct Conn;
  struct SessionSlot;
  Upstream(boost::asio::any_io_executor ex, Config cfg);
  boost::asio::awaitable<std::unique_ptr<Conn>> connect(std::chrono::steady_clock::time_point deadline,
                                                        std::optional<Error>& error);
  std::unique_ptr<Conn> take_idle();
  void give_back(std::unique_ptr<Conn> c);

  boost::asio::any_io_executor ex_;
  Config cfg_;
  boost::asio::ssl::context tls_;
  std::mutex mu_;
  std::vector<std::unique_ptr<Conn>> idle_;
  std::unique_ptr<SessionSlot> session_; // the newest TLS session, resumed by the next handshake
};

} // namespace vl::server
