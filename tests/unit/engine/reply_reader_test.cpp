#include <gtest/gtest.h>

#include "common/text.h"
#include "engine/endpoints.h"
#include "engine/messages.h"

using namespace vl;

namespace {
HttpOutcome reply(long status, std::string body) {
  HttpOutcome o;
  o.status = status;
  o.body = std::move(body);
  return o;
}
} // namespace

TEST(ReadReply, Table) {
  struct Case {
    long status;
    std::string body;
    bool ok;
    std::string text; // result or error message
    std::string cause_prefix = "";
  } cases[] = {
      {200, R"({"content":[{"type":"text","text":"A"},{"type":"text","text":"B"}]})", true, "AB"},
      {200,
       R"({"content":[{"type":"thinking","thinking":"x","text":"no"},{"type":"text","text":"one"},{"type":"text","text":"two"}]})",
       true, "onetwo"},
      {201, R"({"content":[{"type":"text","text":"\n\nkept\n\n"}]})", true, "\n\nkept\n\n"},
      {200,
       R"({"content":[{"type":"text","text":5},{"type":"text"},{"type":"TEXT","text":"x"},"s",{"type":"text","text":"ok"}]})",
       true, "ok"},
      {200, R"({"content":[]})", false, "empty response"},
      {200, R"({"content":[{"type":"text","text":""}]})", false, "empty response"},
      {200, R"({"id":"x"})", false, "no content array"},
      {200, R"({"content":"text"})", false, "no content array"},
      {200, R"([1,2])", false, "no content array"},
      {200, "not json", false, "parse json", "parse"},
      {401, R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}})", false,
       R"({"message":"invalid x-api-key","type":"authentication_error"})"},
      {401, R"({"message":"Key revoked","error":{"a":1}})", false, "Key revoked"},
      {500, R"({"message":7,"error":"boom"})", false, R"("boom")"},
      {429, R"({"message":""})", false, R"(HTTP 429 Too Many Requests: {"message":""})"},
      {503, R"({"message":"","error":"busy"})", false, R"("busy")"},
      {401, "nope", false, "HTTP 401 Unauthorized: nope"},
      {404, "Not here", false, "HTTP 404 Not Found: Not here"},
      {429, R"({"error":{"type":"rate_limit_error"}})", false, R"({"type":"rate_limit_error"})"},
      {599, "", false, "HTTP 599 <unknown status code>: "},
      {302, R"(["message"])", false, R"(HTTP 302 Found: ["message"])"},
      // Invalid UTF-8 in an error page becomes U+FFFD; the rest is kept.
      {502, "<p>\xff\xfe \xc3(", false, "HTTP 502 Bad Gateway: <p>\uFFFD\uFFFD \uFFFD("},
  };
  for (const auto& c : cases) {
    auto r = read_messages_reply(reply(c.status, c.body));
    ASSERT_EQ(r.ok(), c.ok) << c.status << " " << c.body;
    if (c.ok) {
      EXPECT_EQ(*r, c.text);
    } else {
      EXPECT_EQ(r.error().message(), c.text) << c.body;
      if (c.cause_prefix.empty())
        EXPECT_TRUE(r.error().causes().empty()) << c.body;
      else
        EXPECT_FALSE(r.error().causes().empty());
    }
  }
}

TEST(ReadReply, ParseFailureCauseIsValidUtf8) {
  for (const char* body : {"\xff\xfe", "{\"content\":\xc3(", "[\"\xed\xa0\x80\"]"}) {
    auto r = read_messages_reply(reply(200, body));
    ASSERT_FALSE(r.ok()) << body;
    EXPECT_EQ(r.error().message(), "parse json");
    ASSERT_EQ(r.error().causes().size(), 1u);
    EXPECT_TRUE(utf8_valid(r.error().causes()[0])) << r.error().causes()[0];
  }
}

TEST(ReadReply, BodyReadFailureWrapsTheClientError) {
  HttpOutcome o = reply(200, "{\"content\":[");
  o.read_error = Error("Operation timed out");
  auto r = read_messages_reply(o);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "read response body");
  EXPECT_EQ(r.error().report(), "read response body\n\nCaused by:\n    Operation timed out");
}

TEST(WriteBody, CompactOrderedUtf8) {
  MessagesRequest req{"claude-haiku-4-5-20251001", 2048, "sys\r\nтекст\"\\", {"user", "c\tx"}};
  auto body = write_messages_body(req);
  ASSERT_TRUE(body.ok());
  EXPECT_EQ(*body, "{\"model\":\"claude-haiku-4-5-20251001\",\"max_tokens\":2048,\"system\":\"sys\\r\\nтекст\\\"\\\\\","
                   "\"messages\":[{\"role\":\"user\",\"content\":\"c\\tx\"}]}");
  req.system = "\xff bad utf-8";
  auto bad = write_messages_body(req);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "serialize request");
}

TEST(Endpoints, PlainHttpOnlyForLoopback) {
  struct Case {
    const char* url;
    bool ok;
  } cases[] = {
      {"https://api.anthropic.com/v1/messages", true},
      {"http://127.0.0.1:8080/v1/messages", true},
      {"http://localhost/v1/enhance", true},
      {"http://[::1]:9/x", true},
      {"http://example.com/v1/messages", false},
      {"http://127.0.0.1.evil.com/x", false},
      // A leading zero makes the resolver read octal or look the name up in the DNS.
      {"http://127.0.0.09/x", false},
      {"http://127.0.08.1/x", false},
      {"http://127.0.0.01/x", false},
      {"http://user@127.0.0.1/x", false},
      {"ftp://127.0.0.1/x", false},
      {"file:///etc/passwd", false},
  };
  for (const auto& c : cases) EXPECT_EQ(check_endpoint(c.url).ok(), c.ok) << c.url;
}

TEST(HeaderValue, ControlCharactersAreRefused) {
  EXPECT_TRUE(valid_header_value("sk-ant-abc DEF_123"));
  const std::string bad[] = {"sk\nant", "sk\r", "sk\tant", "a\x7f", std::string("a\0b", 3)};
  for (const auto& b : bad) EXPECT_FALSE(valid_header_value(b)) << b.size();
}
