/*
 * Decides per-client admission with whole-number token buckets plus a daily counter, and keeps
 * this process's buckets in a bounded most-recently-used list. decide holds all the arithmetic.
 * take_now finds or creates the client's bucket under the mutex and lets decide change it, while
 * wait_needed runs decide on a copy.
 */
#include "server/limits.h"

#include <algorithm>

namespace vl::server {

namespace {
constexpr std::int64_t kDayMs = 86'400'000;
// One token in units: gaining per_minute units a millisecond refills per_minute tokens every 60000
// ms.
constexpr std::int64_t kTokenUnits = 60'000;
} // namespace

std::int64_t unix_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

LimitDecision decide(Bucket& b, std::int64_t now_ms, const Limits& l) {
  const std::int64_t day = now_ms / kDayMs;
  if (b.day != day) {
    b.day = day;
    b.used_today = 0;
  }
  if (l.daily > 0 && b.used_today >= l.daily)
    return {LimitDecision::OverDaily, std::chrono::milliseconds((day + 1) * kDayMs - now_ms)};
  const std::int64_t capacity = std::int64_t{l.burst} * kTokenUnits;
  if (b.units < 0) b.units = capacity;
  b.units = std::min(capacity, b.units + std::max<std::int64_t>(0, now_ms - b.updated_ms) * l.per_minute);
  b.updated_ms = now_ms;
  if (b.units < kTokenUnits)
    return {LimitDecision::OverRate,
            std::chrono::milliseconds((kTokenUnits - b.units + l.per_minute - 1) / l.per_minute)};
  b.units -= kTokenUnits;
  ++b.used_today;
  return {LimitDecision::Allowed, {}};
}

LimitDecision LocalLimiter::take_now(const std::string& client, std::int64_t now_ms) {
  std::lock_guard lock(mu_);
  auto it = index_.find(client);
  if (it != index_.end()) {
    recent_.splice(recent_.begin(), recent_, it->second);
  } else {
    if (index_.size() >= max_clients_ && !recent_.empty()) {
      index_.erase(recent_.back().first);
      recent_.pop_back();
    }
    recent_.emplace_front(client, Bucket{});
    it = index_.emplace(client, recent_.begin()).first;
  }
  return decide(it->second->second, now_ms, limits_);
}

std::optional<std::chrono::milliseconds> LocalLimiter::wait_needed(const std::string& client,
                                                                   std::int64_t now_ms) const {
  std::lock_guard lock(mu_);
  const auto it = index_.find(client);
  if (it == index_.end()) return std::nullopt;
  Bucket copy = it->second->second;
  const auto d = decide(copy, now_ms, limits_);
  if (d.kind == LimitDecision::Allowed) return std::nullopt;
  return d.retry_after;
}

size_t LocalLimiter::clients() const {
  std::lock_guard lock(mu_);
  return index_.size();
}

boost::asio::awaitable<LimitDecision> LocalLimiter::take(std::string client) { co_return take_now(client, unix_ms()); }

} // namespace vl::server
