#include <gtest/gtest.h>

#include "server/client_identity.h"
#include "server/limits.h"

using namespace vl::server;
using boost::asio::ip::make_address;

namespace {

std::vector<Cidr> ranges(std::initializer_list<const char*> texts) {
  std::vector<Cidr> out;
  for (const char* t : texts) out.push_back(*parse_cidr(t));
  return out;
}

} // namespace

TEST(ClientIdentity, RightMostUntrustedHopOfAllLines) {
  const auto trusted = ranges({"127.0.0.1", "10.0.0.0/8", "fd00::/8"});
  struct Case {
    const char* name;
    const char* peer;
    std::vector<std::string_view> xff;
    const char* want;
  } cases[] = {
      {"untrusted peer: header ignored", "198.51.100.1", {"203.0.113.9"}, "198.51.100.1"},
      {"trusted peer, one hop", "127.0.0.1", {"203.0.113.9"}, "203.0.113.9"},
      {"forged first line, proxy's line last", "127.0.0.1", {"1.2.3.4", "203.0.113.9"}, "203.0.113.9"},
      {"forged entries before the proxy's", "127.0.0.1", {"1.2.3.4, 5.6.7.8, 203.0.113.9"}, "203.0.113.9"},
      {"chain of trusted proxies", "127.0.0.1", {"203.0.113.9, 10.1.2.3", "10.9.9.9"}, "203.0.113.9"},
      {"mapped peer is the trusted proxy", "::ffff:127.0.0.1", {"203.0.113.9"}, "203.0.113.9"},
      {"mapped address in the header", "127.0.0.1", {"::ffff:203.0.113.9"}, "203.0.113.9"},
      {"garbage stops at the last good hop", "127.0.0.1", {"203.0.113.9, nonsense"}, "127.0.0.1"},
      {"no header from a trusted peer", "127.0.0.1", {}, "127.0.0.1"},
      {"IPv6 proxy range", "fd00::5", {"2001:db8::7"}, "2001:db8::7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(client_address(make_address(c.peer), c.xff, trusted).to_string(), c.want);
  }
}

TEST(ClientIdentity, RangesAndLimitKeys) {
  EXPECT_TRUE(parse_cidr("10.0.0.0/8")->contains(make_address("10.200.1.1")));
  EXPECT_FALSE(parse_cidr("10.0.0.0/8")->contains(make_address("11.0.0.1")));
  EXPECT_TRUE(parse_cidr("::ffff:10.0.0.0/104")->contains(make_address("10.3.2.1")));
  EXPECT_TRUE(parse_cidr("2001:db8::/32")->contains(make_address("2001:db8:ffff::1")));
  EXPECT_FALSE(parse_cidr("2001:db8::/32")->contains(make_address("10.0.0.1")));
  for (const char* bad : {"10.0.0.0/33", "10.0.0.0/", "not-an-address", "::1/129", "10.0.0.0/8x"})
    EXPECT_FALSE(parse_cidr(bad).ok()) << bad;

  EXPECT_EQ(limit_key(make_address("::ffff:192.0.2.1")), "192.0.2.1");
  EXPECT_EQ(limit_key(make_address("2001:db8:1:2:aaaa::1")), "2001:db8:1:2::/64");
  EXPECT_EQ(limit_key(make_address("2001:db8:1:2:bbbb::9")), limit_key(make_address("2001:db8:1:2::5")));
  EXPECT_NE(limit_key(make_address("2001:db8:1:3::1")), limit_key(make_address("2001:db8:1:2::1")));
}

TEST(ClientIdentity, LimiterForgetsTheLongestIdleWhenFull) {
  LocalLimiter lim({1, 1, 0}, 3);
  const std::int64_t t = 1'700'000'000'000;
  EXPECT_EQ(lim.take_now("a", t).kind, LimitDecision::Allowed);
  for (const char* c : {"b", "c", "d", "e"}) {
    EXPECT_EQ(lim.take_now("a", t).kind, LimitDecision::OverRate); // "a" stays the most recent
    lim.take_now(c, t);
    EXPECT_LE(lim.clients(), 3u);
  }
  EXPECT_EQ(lim.take_now("a", t).kind, LimitDecision::OverRate);
  EXPECT_EQ(lim.take_now("b", t).kind, LimitDecision::Allowed); // forgotten, so new again
}
