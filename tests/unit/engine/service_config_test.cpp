#include <gtest/gtest.h>

#include "engine/service_config.h"
#include "unit/engine/service_config_fixture.h"

using namespace vl;

TEST(ServiceConfig, ParsesNameValueLines) {
  struct Case {
    std::string text;
    std::optional<std::string> url, token, error;
  } cases[] = {
      {"", std::nullopt, std::nullopt, std::nullopt},
      {"# managed by IT\n\n  url = https://veltrik.example.com/v1/enhance  # team\r\ntoken=abc=def\n",
       "https://veltrik.example.com/v1/enhance", "abc=def", std::nullopt},
      {"url = http://127.0.0.1:8787/v1/enhance", "http://127.0.0.1:8787/v1/enhance", std::nullopt, std::nullopt},
      {"url = http://veltrik.example.com/v1/enhance\n",
       {},
       {},
       "line 1: url: plain http is only allowed for loopback hosts"},
      {"url = ftp://x/v1/enhance\n", {}, {}, "line 1: url: only https endpoints are allowed"},
      {"\nurl https://x\n", {}, {}, "line 2: expected \"name = value\""},
      {"token =\n", {}, {}, "line 1: token has no value"},
      {"colour = red\n", {}, {}, "line 1: unknown setting \"colour\""},
      {std::string("token = a\x01z\n"), {}, {}, "line 1: token holds control characters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = parse_service_config(c.text);
    if (c.error) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().message(), *c.error);
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->url, c.url);
    EXPECT_EQ(r->token, c.token);
  }
}

TEST(ServiceConfig, UserFileWinsOverTheSystemOne) {
  test::ServiceConfigDirs d;
  EXPECT_FALSE(d.load().has_value());
  d.write("system", "url = https://corp.example/v1/enhance\ntoken = corp\n");
  auto sys = d.load();
  ASSERT_TRUE(sys.has_value());
  EXPECT_EQ(sys->url, "https://corp.example/v1/enhance");
  EXPECT_EQ(sys->token, "corp");
  d.write("user", "url = https://mine.example/v1/enhance\n");
  auto user = d.load();
  ASSERT_TRUE(user.has_value());
  EXPECT_EQ(user->url, "https://mine.example/v1/enhance");
  EXPECT_EQ(user->token, std::nullopt);
}

TEST(ServiceConfig, BadFileFallsBackToTheBuiltInWithOneLine) {
  test::ServiceConfigDirs d;
  d.write("system", "url = https://corp.example/v1/enhance\n");
  d.write("user", "url: https://mine.example\n");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(d.load().has_value());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[service] cannot parse " + (d.root / "user/service.conf").string() +
                ": line 1: expected \"name = value\"; using the built-in service URL\n");
}
