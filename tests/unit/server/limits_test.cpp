#include <gtest/gtest.h>

#include "server/limits.h"
#include "server/redis_limiter.h"

using namespace vl::server;

namespace {
constexpr std::int64_t kDay = 86'400'000;
constexpr std::int64_t kNoon = 20'000 * kDay + kDay / 2;
} // namespace

TEST(Limits, BucketRefillsAndDailyCapResetsAtMidnight) {
  const Limits l{3, 6, 5}; // a token every 10 s, five a day
  struct Step {
    std::int64_t at;
    LimitDecision::Kind want;
    std::int64_t wait_ms = 0;
  } steps[] = {
      {kNoon, LimitDecision::Allowed},
      {kNoon, LimitDecision::Allowed},
      {kNoon, LimitDecision::Allowed},
      {kNoon, LimitDecision::OverRate, 10'000},
      {kNoon + 4'000, LimitDecision::OverRate, 6'000}, // refused requests cost nothing
      {kNoon + 10'000, LimitDecision::Allowed},
      {kNoon + 40'000, LimitDecision::Allowed}, // the bucket holds at most three
      {kNoon + 40'000, LimitDecision::OverDaily, kDay / 2 - 40'000},
      {kNoon + kDay / 2, LimitDecision::Allowed}, // a new UTC day
  };
  Bucket b;
  for (const auto& s : steps) {
    SCOPED_TRACE(s.at - kNoon);
    const auto d = decide(b, s.at, l);
    EXPECT_EQ(d.kind, s.want);
    EXPECT_EQ(d.retry_after.count(), s.wait_ms);
  }
}

TEST(Limits, ZeroDailyMeansNoCap) {
  Bucket b;
  const Limits l{1, 1'000'000, 0};
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(decide(b, kNoon + i * 1000, l).kind, LimitDecision::Allowed);
}

TEST(Limits, LocalLimiterKeepsClientsApart) {
  LocalLimiter lim({1, 1, 0});
  EXPECT_EQ(lim.take_now("a", kNoon).kind, LimitDecision::Allowed);
  EXPECT_EQ(lim.take_now("a", kNoon).kind, LimitDecision::OverRate);
  EXPECT_EQ(lim.take_now("b", kNoon).kind, LimitDecision::Allowed);
}

TEST(RedisUrl, Parses) {
  struct Case {
    const char* url;
    const char* host;
    int port, db;
    const char* error;
    bool tls = false;
  } cases[] = {
      {"redis://10.0.0.5", "10.0.0.5", 6379, 0, nullptr},
      {"redis://cache.internal:6380/2", "cache.internal", 6380, 2, nullptr},
      {"redis://[::1]:6390", "::1", 6390, 0, nullptr},
      {"redis://limits@[::1]", "::1", 6379, 0, nullptr},
      {"rediss://limits@cache.internal:6380/1", "cache.internal", 6380, 1, nullptr, true},
      {"rediss://[::1]", "::1", 6379, 0, nullptr, true},
      {"redis://[::1", nullptr, 0, 0, "bad host"},
      {"redis://:secret@10.0.0.5", nullptr, 0, 0, "credentials in the URL are not supported"},
      {"redis://10.0.0.5:99999", nullptr, 0, 0, "bad port"},
      {"redis://", nullptr, 0, 0, "no host"},
      {"rediss://", nullptr, 0, 0, "no host"},
      {"http://10.0.0.5", nullptr, 0, 0, "not a redis:// or rediss:// URL"},
      {"redisss://10.0.0.5", nullptr, 0, 0, "not a redis:// or rediss:// URL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto r = parse_redis_url(c.url);
    if (c.error) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->host, c.host);
    EXPECT_EQ(r->port, c.port);
    EXPECT_EQ(r->db, c.db);
    EXPECT_EQ(r->tls, c.tls);
  }
}
