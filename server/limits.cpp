#include "server/limits.h"

#include <algorithm>

namespace vl::server {

namespace {
constexpr std::int64_t kDayMs = 86'400'000;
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
  // Once a day, forget clients not seen for a whole day: their count is over and their
  // bucket has refilled.
  if (const auto day = now_ms / kDayMs; day != last_sweep_day_) {
    last_sweep_day_ = day;
    std::erase_if(buckets_, [&](const auto& kv) { return kv.second.day < day - 1; });
  }
  return decide(buckets_[client], now_ms, limits_);
}

boost::asio::awaitable<LimitDecision> LocalLimiter::take(std::string client) { co_return take_now(client, unix_ms()); }

} // namespace vl::server
