#include <gtest/gtest.h>

#include "server/credentials.h"
#include "server/options.h"
#include "server/upstream.h"

using namespace vl::server;

TEST(Options, ParsesOrRefuses) {
  auto ok = parse_options({"--listen", "[::1]:9000", "--burst=4", "--daily", "0", "--trust-proxy", "10.0.0.2",
                           "--trust-proxy", "10.0.0.3", "--redis", "rediss://r:6379", "--redis-ca", "/etc/r-ca.pem",
                           "--upstream", "http://127.0.0.1:9/v1/messages"});
  ASSERT_TRUE(std::holds_alternative<Options>(ok));
  const auto& o = std::get<Options>(ok);
  EXPECT_EQ(o.listen_host, "::1");
  EXPECT_EQ(o.listen_port, 9000);
  EXPECT_EQ(o.burst, 4u);
  EXPECT_EQ(o.daily, 0u);
  EXPECT_EQ(o.per_minute, 10u);
  EXPECT_EQ(o.trusted_proxies, (std::vector<std::string>{"10.0.0.2", "10.0.0.3"}));
  EXPECT_EQ(o.redis, "rediss://r:6379");
  EXPECT_EQ(o.redis_ca, "/etc/r-ca.pem");

  struct Bad {
    std::vector<std::string> args;
    const char* first_line;
  } bad[] = {
      {{"--api-key", "sk-ant-x"}, "veltrik-server: unknown option --api-key"},
      {{"--burst", "0"}, "veltrik-server: --burst wants a whole number"},
      {{"--listen", "8787"}, "veltrik-server: --listen wants HOST:PORT"},
      {{"--upstream", "http://example.com/v1/messages"},
       "veltrik-server: --upstream: plain http is only allowed for loopback hosts"},
      {{"--threads"}, "veltrik-server: --threads needs a value"},
      {{"--redis", "tcp://r:6379"}, "veltrik-server: --redis wants redis[s]://[USER@]HOST[:PORT][/DB]"},
  };
  for (const auto& b : bad) {
    auto r = parse_options(b.args);
    ASSERT_TRUE(std::holds_alternative<Exit>(r));
    const auto& e = std::get<Exit>(r);
    EXPECT_EQ(e.code, 2);
    EXPECT_EQ(e.out.substr(0, e.out.find('\n')), b.first_line);
    EXPECT_EQ(e.out.find("sk-ant-x"), std::string::npos);
  }
}

TEST(UpstreamUrl, Parses) {
  auto u = parse_upstream_url("https://api.anthropic.com/v1/messages");
  ASSERT_TRUE(u.ok());
  EXPECT_EQ((std::vector<std::string>{u->host, u->port, u->target}),
            (std::vector<std::string>{"api.anthropic.com", "443", "/v1/messages"}));
  auto v6 = parse_upstream_url("http://[::1]:8080/v1/messages");
  ASSERT_TRUE(v6.ok());
  EXPECT_FALSE(v6->tls);
  EXPECT_EQ((std::vector<std::string>{v6->host, v6->port}), (std::vector<std::string>{"::1", "8080"}));
  EXPECT_FALSE(parse_upstream_url("https://user@api.anthropic.com/").ok());
  EXPECT_FALSE(parse_upstream_url("https://api.anthropic.com:x/").ok());
}

TEST(TeamTokens, InClearOrAsDigest) {
  const auto t = *TeamTokens::from_text("# ops\nalpha\n\n  sha256:" + sha256_hex("beta") + "  \n");
  EXPECT_EQ(t.size(), 2u);
  EXPECT_EQ(t.identify("alpha"), sha256_hex("alpha").substr(0, 12));
  EXPECT_EQ(t.identify("beta"), sha256_hex("beta").substr(0, 12));
  EXPECT_EQ(t.identify("gamma"), std::nullopt);
  EXPECT_EQ(t.identify("# ops"), std::nullopt);
}

TEST(TeamTokens, DigestsInEitherCaseAndBadLinesNamed) {
  const std::string digest = sha256_hex("beta");
  std::string upper = digest;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const std::string& line : {"sha256:" + upper, "sha256: " + digest, "SHA256:" + digest}) {
    SCOPED_TRACE(line);
    auto t = TeamTokens::from_text(line + "\n");
    ASSERT_TRUE(t.ok()) << t.error().message();
    EXPECT_EQ(t->identify("beta"), digest.substr(0, 12));
  }
  struct Bad {
    const char* text;
    const char* error;
  } bad[] = {
      {"alpha\nsha256:abc\n", "line 2: sha256: wants 64 hex digits"},
      {"# ops\n\ntwo words\n", "line 3: a token holds no spaces or control characters"},
      {"alpha\nsha256:", "line 2: sha256: wants 64 hex digits"},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.text);
    auto t = TeamTokens::from_text(b.text);
    ASSERT_FALSE(t.ok());
    EXPECT_EQ(t.error().message(), b.error);
  }
}

TEST(UpstreamUrl, OneHostForBothReaders) {
  struct Case {
    const char* url;
    bool ok;
  } cases[] = {
      {"http://127.0.0.1:9/v1/messages", true},
      {"http://[::1]:9/v1/messages", true},
      {"https://api.anthropic.com/v1/messages", true},
      {"http://localhost?.example.org/v1/messages", false},
      {"http://127.0.0.1#.example.com/v1/messages", false},
      {"http://127.0.0.1:9/v1/messages#x", false},
      {"https://api.anthropic.com?x/v1/messages", false},
      {"http://example.org/v1/messages", false},
  };
  for (const auto& c : cases) EXPECT_EQ(check_upstream_url(c.url).ok(), c.ok) << c.url;
}
