#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/enhancer.h"
#include "unit/engine/secret_fixtures.h"

using namespace vl;

namespace {

class RecordingTransport final : public HttpTransport {
public:
  void post(HttpRequest request, Done done) override {
    log->push_back("post " + request.url);
    requests.push_back(std::move(request));
    HttpOutcome o;
    o.status = 200;
    o.body = R"({"content":[{"type":"text","text":"better"}]})";
    done(o);
  }
  std::vector<std::string>* log = nullptr;
  std::vector<HttpRequest> requests;
};

class RecordingEvents final : public EventSink {
public:
  explicit RecordingEvents(std::vector<std::string>& log) : log_(log) {}
  void emit(std::string_view name, const nlohmann::json& payload) override {
    log_.push_back("event " + std::string(name) + " " + payload.dump());
  }

private:
  std::vector<std::string>& log_;
};

// An enhancer whose events and requests land in one log.
struct Rig {
  std::vector<std::string> log;
  RecordingEvents events{log};
  std::shared_ptr<RecordingTransport> transport = std::make_shared<RecordingTransport>();
  Rig() { transport->log = &log; }
  Enhancer enhancer(std::optional<std::string> key, bool scan) {
    return Enhancer(
        events, [key] { return key; }, Endpoints{}, transport, [scan] { return scan; });
  }
};

} // namespace

TEST(Enhancer, ChoosesTheBackendByTheKeyAndAnnouncesFirst) {
  struct Case {
    std::optional<std::string> key;
    std::string url;
    std::vector<std::string> headers;
    std::optional<std::string> team_token = std::nullopt;
  } cases[] = {
      {"sk-ant-k",
       "https://a.test/v1/messages",
       {"x-api-key: sk-ant-k", "anthropic-version: 2023-06-01", "content-type: application/json"}},
      {"",
       "https://a.test/v1/messages",
       {"x-api-key: ", "anthropic-version: 2023-06-01", "content-type: application/json"}},
      {std::nullopt, "https://h.test/v1/enhance", {"Content-Type: application/json"}},
      // The team token goes to the hosted service only.
      {"sk-ant-k",
       "https://a.test/v1/messages",
       {"x-api-key: sk-ant-k", "anthropic-version: 2023-06-01", "content-type: application/json"},
       "team-1"},
      {std::nullopt,
       "https://h.test/v1/enhance",
       {"Content-Type: application/json", "Authorization: Bearer team-1"},
       "team-1"},
  };
  // With the guard on, the key is read first: the stored key is one of the things it looks for.
  for (const bool scan : {true, false}) {
    for (const auto& c : cases) {
      std::vector<std::string> log;
      RecordingEvents events(log);
      auto transport = std::make_shared<RecordingTransport>();
      transport->log = &log;
      Endpoints ends{"https://a.test/v1/messages", "https://h.test/v1/enhance", c.team_token};
      Enhancer e(
          events,
          [&] {
            log.push_back("read key");
            return c.key;
          },
          ends, transport, [scan] { return scan; });
      auto r = e.enhance_blocking("draft", "code");
      ASSERT_TRUE(r.ok());
      EXPECT_EQ(*r, "better");
      const std::string event = "event enhance:progress \"calling_api\"";
      const auto expected = scan ? std::vector<std::string>{"read key", event, "post " + c.url}
                                 : std::vector<std::string>{event, "read key", "post " + c.url};
      EXPECT_EQ(log, expected);
      ASSERT_EQ(transport->requests.size(), 1u);
      EXPECT_EQ(transport->requests[0].headers, c.headers);
    }
  }
}

TEST(Enhancer, TooLongDraftSendsNothingAndAnnouncesNothing) {
  std::vector<std::string> log;
  RecordingEvents events(log);
  auto transport = std::make_shared<RecordingTransport>();
  transport->log = &log;
  Enhancer e(
      events, [] { return std::optional<std::string>("k"); }, Endpoints{}, transport);
  auto r = e.enhance_blocking(std::string(8001, 'a'), "default");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "Prompt too long (8001 chars). Max 8000.");
  EXPECT_TRUE(log.empty());
}

TEST(Enhancer, ADraftWithACredentialIsRefusedBeforeAnythingGoesOut) {
  test::Random random;
  const std::string github = test::checksummed_token("ghp_", random);
  const std::string own = "Own-Stored-K3y-9f2c";
  struct Case {
    std::string draft;
    std::string message;
  } cases[] = {
      {"Improve:\ncurl -H 'Authorization: token " + github + "'",
       "Not sent: line 2 looks like a GitHub token. Remove it and try again."},
      {"my key is " + own, "Not sent: line 1 looks like your stored Anthropic API key. Remove it and try again."},
  };
  for (const auto& c : cases) {
    Rig rig;
    auto r = rig.enhancer(own, true).enhance_blocking(c.draft, "default");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), c.message);
    EXPECT_TRUE(r.error().causes().empty());
    EXPECT_TRUE(rig.log.empty()) << rig.log.front();
  }
}

TEST(Enhancer, WithTheGuardOffTheSameDraftIsSent) {
  Rig rig;
  auto r = rig.enhancer("Own-Stored-K3y-9f2c", false).enhance_blocking("my key is Own-Stored-K3y-9f2c", "default");
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(rig.transport->requests.size(), 1u);
  EXPECT_NE(rig.transport->requests[0].body.find("Own-Stored-K3y-9f2c"), std::string::npos);
}
