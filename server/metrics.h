#pragma once
// Counters for /metrics in the Prometheus text format.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace vl::server {

class Metrics {
public:
  // outcome: "forwarded" (the upstream answered, whatever its status), "refused",
  // "upstream_timeout", "upstream_unreachable", "upstream_too_large", "other" (health, metrics).
  void count_request(const std::string& outcome);
  void count_refusal(const std::string& reason);
  void observe_upstream(std::chrono::steady_clock::duration took);
  std::atomic<std::int64_t> in_flight{0};
  std::atomic<std::int64_t> connections{0}; // client connections open now

  std::string render() const;

private:
  static constexpr std::array<double, 12> kBuckets{0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30};
  mutable std::mutex mu_;
  std::map<std::string, std::uint64_t> requests_, refusals_;
  std::array<std::uint64_t, kBuckets.size()> bucket_counts_{};
  std::uint64_t upstream_count_ = 0;
  double upstream_sum_ = 0;
};

} // namespace vl::server
