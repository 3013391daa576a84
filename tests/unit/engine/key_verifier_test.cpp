#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/key_verifier.h"

using namespace vl;

namespace {

HttpOutcome status(long s, std::string body = "") {
  HttpOutcome o;
  o.status = s;
  o.body = std::move(body);
  return o;
}
HttpOutcome transport(TransportKind k, std::string msg) {
  HttpOutcome o;
  o.kind = k;
  o.send_error = Error(std::move(msg));
  return o;
}

// Records each request and answers it with a canned outcome.
class RecordingTransport final : public HttpTransport {
public:
  explicit RecordingTransport(HttpOutcome reply) : reply_(std::move(reply)) {}
  void post(HttpRequest request, Done done) override {
    requests.push_back(std::move(request));
    done(reply_);
  }
  std::vector<HttpRequest> requests;

private:
  HttpOutcome reply_;
};

struct Verified {
  std::shared_ptr<RecordingTransport> transport;
  Status status = Error("no answer");
};

Verified verify(const std::string& key, HttpOutcome reply, std::string url = "https://api.anthropic.com/v1/messages") {
  Verified v{std::make_shared<RecordingTransport>(std::move(reply))};
  KeyVerifier(url, v.transport).verify(key, [&](Status s) { v.status = std::move(s); });
  return v;
}

const std::string key30 = "sk-ant-" + std::string(23, 'a');

} // namespace

TEST(KeyVerifier, RequestBytes) {
  auto v = verify(key30, status(200));
  EXPECT_TRUE(v.status.ok());
  ASSERT_EQ(v.transport->requests.size(), 1u);
  const HttpRequest& r = v.transport->requests[0];
  EXPECT_EQ(r.url, "https://api.anthropic.com/v1/messages");
  EXPECT_EQ(r.headers, (std::vector<std::string>{"x-api-key: " + key30, "anthropic-version: 2023-06-01",
                                                 "content-type: application/json"}));
  EXPECT_EQ(r.body,
            R"({"max_tokens":1,"messages":[{"content":"ok","role":"user"}],"model":"claude-haiku-4-5-20251001"})");
}

TEST(KeyVerifier, Verdicts) {
  struct Case {
    HttpOutcome reply;
    std::string error; // empty: accepted
  } cases[] = {
      {status(200), ""},
      {status(204), ""},
      {status(401), "Anthropic rejected the key. Double-check it at console.anthropic.com."},
      {status(403), "Anthropic rejected the key. Double-check it at console.anthropic.com."},
      {status(429), "Rate-limited by Anthropic. Wait a moment and try again."},
      {status(500, "boom"), "Anthropic returned HTTP 500 Internal Server Error: boom"},
      {status(520, "x"), "Anthropic returned HTTP 520 <unknown status code>: x"},
      {transport(TransportKind::Timeout, "Timeout was reached"),
       "Anthropic did not respond in 30s. Check your internet."},
      {transport(TransportKind::Connect, "Couldn't connect"), "Can't reach Anthropic. Check your internet."},
      {transport(TransportKind::Other, "Send failure"), "Network error: Send failure"},
  };
  for (const auto& c : cases) {
    Status s = verify(key30, c.reply).status;
    EXPECT_EQ(s.ok(), c.error.empty()) << c.error;
    if (!s.ok()) {
      EXPECT_EQ(s.error().message(), c.error);
    }
  }
}

TEST(KeyVerifier, UnusableKeyOrEndpointIsNeverSent) {
  auto bad_key = verify(key30 + "\x01tail", status(200));
  ASSERT_FALSE(bad_key.status.ok());
  EXPECT_TRUE(bad_key.transport->requests.empty());
  EXPECT_EQ(bad_key.status.error().message().find("tail"), std::string::npos);

  auto bad_url = verify(key30, status(200), "http://example.com/v1/messages");
  ASSERT_FALSE(bad_url.status.ok());
  EXPECT_EQ(bad_url.status.error().message(), "Network error: plain http is only allowed for loopback hosts");
  EXPECT_TRUE(bad_url.transport->requests.empty());
}
