/*
 * Collects request counts by outcome, refusals by reason and upstream latencies under one mutex,
 * and renders them as Prometheus text. The in-flight and connection gauges are atomics read
 * without that lock.
 */
#include "server/metrics.h"

#include <sstream>

namespace vl::server {

void Metrics::count_request(const std::string& outcome) {
  std::lock_guard lock(mu_);
  ++requests_[outcome];
}

void Metrics::count_refusal(const std::string& reason) {
  std::lock_guard lock(mu_);
  ++refusals_[reason];
}

void Metrics::observe_upstream(std::chrono::steady_clock::duration took) {
  const double s = std::chrono::duration<double>(took).count();
  std::lock_guard lock(mu_);
  // Buckets are cumulative: 0.3 s increments the six buckets from 0.5 to 30, and a value above 30
  // raises only the count, which render prints as the +Inf bucket.
  for (size_t i = 0; i < kBuckets.size(); ++i)
    if (s <= kBuckets[i]) ++bucket_counts_[i];
  ++upstream_count_;
  upstream_sum_ += s;
}

std::string Metrics::render() const {
  std::ostringstream o;
  std::lock_guard lock(mu_);
  o << "# HELP veltrik_requests_total Requests answered, by outcome.\n# TYPE veltrik_requests_total counter\n";
  // std::map keeps the labels sorted, so each render lists them in the same order.
  for (const auto& [k, v] : requests_) o << "veltrik_requests_total{outcome=\"" << k << "\"} " << v << "\n";
  o << "# HELP veltrik_refusals_total Requests refused by the service itself, by reason.\n"
       "# TYPE veltrik_refusals_total counter\n";
  for (const auto& [k, v] : refusals_) o << "veltrik_refusals_total{reason=\"" << k << "\"} " << v << "\n";
  o << "# HELP veltrik_in_flight Requests being handled now.\n# TYPE veltrik_in_flight gauge\n"
    << "veltrik_in_flight " << in_flight.load() << "\n";
  o << "# HELP veltrik_connections Client connections open now.\n# TYPE veltrik_connections gauge\n"
    << "veltrik_connections " << connections.load() << "\n";
  o << "# HELP veltrik_upstream_seconds Time from sending to the Messages API to its whole reply.\n"
       "# TYPE veltrik_upstream_seconds histogram\n";
  for (size_t i = 0; i < kBuckets.size(); ++i)
    o << "veltrik_upstream_seconds_bucket{le=\"" << kBuckets[i] << "\"} " << bucket_counts_[i] << "\n";
  // The +Inf bucket and the count are the same number, since every observation falls under +Inf.
  o << "veltrik_upstream_seconds_bucket{le=\"+Inf\"} " << upstream_count_ << "\n"
    << "veltrik_upstream_seconds_sum " << upstream_sum_ << "\n"
    << "veltrik_upstream_seconds_count " << upstream_count_ << "\n";
  return o.str();
}

} // namespace vl::server
