#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/enhancer.h"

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
        ends, transport);
    auto r = e.enhance_blocking("draft", "code");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, "better");
    EXPECT_EQ(log, (std::vector<std::string>{"event enhance:progress \"calling_api\"", "read key", "post " + c.url}));
    ASSERT_EQ(transport->requests.size(), 1u);
    EXPECT_EQ(transport->requests[0].headers, c.headers);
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
