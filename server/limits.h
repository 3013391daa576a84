#pragma once
// Per-client limits: a token bucket (burst, refilled per minute) and a daily cap per UTC day.
#include <chrono>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include <utility> // before Boost 1.74's awaitable.hpp, which uses std::exchange unincluded

#include <boost/asio/awaitable.hpp>

namespace vl::server {

struct Limits {
  std::uint32_t burst = 10;
  std::uint32_t per_minute = 10;
  std::uint32_t daily = 500; // 0: no cap
};

struct LimitDecision {
  enum Kind { Allowed, OverRate, OverDaily, StoreDown } kind = Allowed;
  std::chrono::milliseconds retry_after{0};
};

// One client's state; the Redis script keeps the same fields and does the same arithmetic.
// A token is 60000 units and a bucket gains `per_minute` units a millisecond: whole numbers,
// so both sides agree to the millisecond.
struct Bucket {
  std::int64_t units = -1; // below zero: new client, starts full
  std::int64_t updated_ms = 0;
  std::int64_t day = -1;
  std::uint32_t used_today = 0;
};

LimitDecision decide(Bucket& b, std::int64_t now_ms, const Limits& l);

class Limiter {
public:
  virtual ~Limiter() = default;
  // Takes one request from `client`'s allowance when it has one.
  virtual boost::asio::awaitable<LimitDecision> take(std::string client) = 0;
  // Whether the store answers (readiness).
  virtual boost::asio::awaitable<bool> reachable() = 0;
  // Why the store last failed, for readiness; empty when it answers.
  virtual std::string last_failure() const { return {}; }
};

// The embedded default: state in this process, for one instance. At most `max_clients` are
// kept; past that the one idle longest is forgotten, so memory stays bounded whatever the
// number of addresses.
class LocalLimiter final : public Limiter {
public:
  static constexpr size_t kMaxClients = 100'000;
  explicit LocalLimiter(Limits l, size_t max_clients = kMaxClients) : limits_(l), max_clients_(max_clients) {}
  boost::asio::awaitable<LimitDecision> take(std::string client) override;
  boost::asio::awaitable<bool> reachable() override { co_return true; }
  LimitDecision take_now(const std::string& client, std::int64_t now_ms);
  // How long `client` must wait before take_now would allow it; none when it may go now.
  std::optional<std::chrono::milliseconds> wait_needed(const std::string& client, std::int64_t now_ms) const;
  size_t clients() const;

private:
  using Entry = std::pair<std::string, Bucket>;
  Limits limits_;
  size_t max_clients_;
  mutable std::mutex mu_;
  std::list<Entry> recent_; // most recently seen first
  std::unordered_map<std::string, std::list<Entry>::iterator> index_;
};

std::int64_t unix_ms();

} // namespace vl::server
