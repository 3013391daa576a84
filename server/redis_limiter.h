#pragma once
// Limits shared by every instance through one Redis: each decision is one atomic script.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/thread_pool.hpp>

#include "common/error.h"
#include "server/limits.h"

namespace vl::server {

struct RedisAddress {
  std::string host;
  int port = 6379;
  int db = 0;
};

// redis://HOST[:PORT][/DB]
Result<RedisAddress> parse_redis_url(const std::string& url);

class RedisLimiter final : public Limiter {
public:
  RedisLimiter(RedisAddress addr, Limits limits);
  ~RedisLimiter() override;
  boost::asio::awaitable<LimitDecision> take(std::string client) override;
  boost::asio::awaitable<bool> reachable() override;

private:
  struct Conn;
  // hiredis is blocking: its calls run on a small pool of their own, never on the I/O threads.
  // No result is tried once more on a new connection, then taken as `fallback`.
  template <class R> boost::asio::awaitable<R> on_pool(std::function<std::optional<R>(Conn&)> work, R fallback);
  static std::optional<LimitDecision> run_script(Conn& c, const Limits& l, const std::string& client);
  static std::optional<bool> ping(Conn& c);
  Conn* conn();

  RedisAddress addr_;
  Limits limits_;
  boost::asio::thread_pool pool_{2};
};

} // namespace vl::server
