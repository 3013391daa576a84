#pragma once
// Limits shared by every instance through one Redis: each decision is one atomic script.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/ssl/context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "common/error.h"
#include "server/limits.h"

namespace vl::server {

struct RedisAddress {
  std::string host;
  int port = 6379;
  int db = 0;
  std::string user;              // an ACL user, from the URL; empty: the default user
  std::string password;          // never from the URL: from a file or a systemd credential
  bool tls = false;              // rediss://: the certificate chain and the host name are verified
  std::optional<std::string> ca; // the CA bundle for TLS; the system's without it
};

// redis[s]://[USER@]HOST[:PORT][/DB], HOST may be [IPv6]
Result<RedisAddress> parse_redis_url(const std::string& url);

// --redis-password-file, else $CREDENTIALS_DIRECTORY/redis-password; empty when neither.
Result<std::string> load_redis_password(const std::optional<std::string>& file);

// How long a limit decision may take, the wait for a free connection included.
inline constexpr std::chrono::milliseconds kRedisDeadline{1000};
class RedisLimiter final : public Limiter {
public:
  // Fails only when the CA bundle cannot be read. A first connection is tried at once, and
  // what stops it is said on standard error.
  static Result<std::unique_ptr<RedisLimiter>> create(RedisAddress addr, Limits limits);
  ~RedisLimiter() override;
  boost::asio::awaitable<LimitDecision> take(std::string client) override;
  boost::asio::awaitable<bool> reachable() override;
  std::string last_failure() const override;

private:
  struct Conn;
  // hiredis is blocking: its calls run on a small pool of their own, never on the I/O threads.
  // No result is tried once more on a new connection, then taken as `fallback`.
  template <class R> boost::asio::awaitable<R> on_pool(std::function<std::optional<R>(Conn&)> work, R fallback);
  static std::optional<LimitDecision> run_script(Conn& c, const Limits& l, const std::string& client);
  static std::optional<bool> ping(Conn& c);
  RedisLimiter(RedisAddress addr, Limits limits);
  Conn* conn();
  Result<std::string> prepare(Conn& c); // AUTH, SELECT, SCRIPT LOAD: the script's digest
  // Said once each time it changes, so a Redis that stays down does not flood the log.
  void note(const std::string& failure);

  RedisAddress addr_;
  Limits limits_;
  std::optional<boost::asio::ssl::context> tls_;
  mutable std::mutex failure_mu_;
  std::string failure_;
  boost::asio::thread_pool pool_{2};
};

} // namespace vl::server
