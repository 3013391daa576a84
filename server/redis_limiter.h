#pragma once
// Limits shared by every instance through one Redis: each decision is one atomic script.
#include <memory>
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
  template <class F> auto on_pool(F f) -> boost::asio::awaitable<decltype(f(std::declval<Conn&>()))>;
  Conn* conn();

  RedisAddress addr_;
  Limits limits_;
  boost::asio::thread_pool pool_{2};
};

} // namespace vl::server
