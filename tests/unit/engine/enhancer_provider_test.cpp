#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/enhancer.h"

using namespace vl;

namespace {

class Transport final : public HttpTransport {
public:
  void post(HttpRequest request, Done done) override {
    log.push_back("post " + request.url);
    requests.push_back(request);
    HttpOutcome o;
    o.status = 200;
    o.body = request.url.find("/chat/completions") != std::string::npos
                 ? R"({"choices":[{"message":{"content":"<think>x</think>own","reasoning_content":"no"}}]})"
                 : R"({"content":[{"type":"text","text":"claude"}]})";
    done(o);
  }
  void get(HttpRequest request, Done done) override {
    log.push_back("get " + request.url);
    requests.push_back(request);
    HttpOutcome o;
    o.status = 200;
    o.body = R"({"data":[{"id":"m1"},{"id":"m2"}]})";
    done(o);
  }
  std::vector<std::string> log;
  std::vector<HttpRequest> requests;
};

class Events final : public EventSink {
public:
  explicit Events(std::vector<std::string>& log) : log_(log) {}
  void emit(std::string_view name, const nlohmann::json& payload) override {
    log_.push_back("event " + std::string(name) + " " + payload.dump());
  }

private:
  std::vector<std::string>& log_;
};

struct Rig {
  std::shared_ptr<Transport> http = std::make_shared<Transport>();
  Events events{http->log};
  Enhancer make(ProviderSettings choice, std::optional<std::string> anthropic_key,
                std::optional<std::string> model_key = std::nullopt) {
    Enhancer e(
        events, [anthropic_key] { return anthropic_key; },
        Endpoints{"https://a.test/v1/messages", "https://h.test/v1/enhance"}, http, [] { return true; });
    e.set_provider([choice] { return choice; }, [model_key] { return model_key; });
    return e;
  }
};

ProviderSettings own(std::string url, long limit = 120) {
  ProviderSettings s;
  s.provider = Provider::OpenAi;
  s.base_url = std::move(url);
  s.model = "tiny";
  s.time_limit_seconds = limit;
  return s;
}

ProviderSettings only(Provider p) {
  ProviderSettings s;
  s.provider = p;
  return s;
}

} // namespace

TEST(EnhancerProvider, EachChoiceGoesToItsService) {
  struct Case {
    const char* name;
    ProviderSettings choice;
    std::optional<std::string> anthropic_key;
    std::optional<std::string> model_key;
    std::vector<std::string> log;
    std::string result;
  } cases[] = {
      {"automatic, key",
       {},
       "sk-ant-k",
       std::nullopt,
       {"event enhance:progress \"calling_api\"", "post https://a.test/v1/messages"},
       "claude"},
      {"automatic, no key",
       {},
       std::nullopt,
       std::nullopt,
       {"event enhance:progress \"calling_api\"", "post https://h.test/v1/enhance"},
       "claude"},
      {"hosted although a key is stored",
       only(Provider::Hosted),
       "sk-ant-k",
       std::nullopt,
       {"event enhance:progress \"calling_api\"", "post https://h.test/v1/enhance"},
       "claude"},
      {"anthropic",
       only(Provider::Anthropic),
       "sk-ant-k",
       std::nullopt,
       {"event enhance:progress \"calling_api\"", "post https://a.test/v1/messages"},
       "claude"},
      {"own model on loopback with a key",
       own("http://localhost:11434/v1", 300),
       "sk-ant-k",
       "model-key",
       {"event enhance:progress \"calling_model\"", "post http://localhost:11434/v1/chat/completions"},
       "own"},
      {"own model on the LAN without a key",
       own("http://192.168.1.20:8080"),
       std::nullopt,
       std::nullopt,
       {"event enhance:progress \"calling_model\"", "post http://192.168.1.20:8080/v1/chat/completions"},
       "own"},
  };
  for (const auto& c : cases) {
    Rig rig;
    auto r = rig.make(c.choice, c.anthropic_key, c.model_key).enhance_blocking("draft", "default");
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().message();
    EXPECT_EQ(*r, c.result) << c.name;
    EXPECT_EQ(rig.http->log, c.log) << c.name;
  }
}

TEST(EnhancerProvider, OwnModelRequestCarriesTheKeyAndTheTimeLimit) {
  Rig rig;
  auto r = rig.make(own("http://127.0.0.1:8080/v1", 300), "sk-ant-never", "model-key").enhance_blocking("d", "code");
  ASSERT_TRUE(r.ok());
  const HttpRequest& req = rig.http->requests.at(0);
  EXPECT_EQ(req.headers,
            (std::vector<std::string>{"Content-Type: application/json", "Authorization: Bearer model-key"}));
  EXPECT_EQ(req.timeout_ms, 300000);
  const auto body = nlohmann::json::parse(req.body);
  EXPECT_EQ(body["model"], "tiny");
  EXPECT_EQ(body["messages"][0]["role"], "system");
  EXPECT_NE(body["messages"][0]["content"].get<std::string>().find("<preset name=\"code\">"), std::string::npos);
  EXPECT_NE(body["messages"][1]["content"].get<std::string>().find("<user_draft>\nd\n</user_draft>"),
            std::string::npos);
  EXPECT_EQ(req.body.find("sk-ant-never"), std::string::npos);
}

TEST(EnhancerProvider, RefusalsComeBeforeAnythingIsAnnouncedOrSent) {
  struct Case {
    const char* name;
    ProviderSettings choice;
    std::optional<std::string> anthropic_key;
    std::optional<std::string> model_key;
    std::string message;
  } cases[] = {
      {"key over plain http to the LAN", own("http://192.168.1.20:11434/v1"), std::nullopt, "k",
       "the API key is not sent over plain http to 192.168.1.20; use https, or remove the key if the server needs "
       "none"},
      {"plain http to a public host", own("http://8.8.8.8/v1"), std::nullopt, std::nullopt,
       "plain http is only allowed to this computer or a private network; use https for 8.8.8.8"},
      {"no model",
       [] {
         auto s = own("http://localhost:11434/v1");
         s.model.clear();
         return s;
       }(),
       std::nullopt, std::nullopt, "Enter the name of your model in Settings"},
      {"a key with a line break", own("http://localhost:11434/v1"), std::nullopt, "a\nb",
       "The API key for your model holds a line break; save it again in Settings"},
  };
  for (const auto& c : cases) {
    Rig rig;
    auto r = rig.make(c.choice, c.anthropic_key, c.model_key).enhance_blocking("draft", "default");
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().message(), c.message) << c.name;
    EXPECT_TRUE(rig.http->log.empty()) << c.name << ": " << rig.http->log.front();
  }
}

TEST(EnhancerProvider, AnthropicChosenWithoutAKeySaysSo) {
  Rig rig;
  auto r = rig.make(only(Provider::Anthropic), std::nullopt).enhance_blocking("draft", "default");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(),
            "No Anthropic API key is stored — paste it in Settings, or choose another provider there");
}

TEST(EnhancerProvider, TheGuardLooksForTheModelKeyToo) {
  Rig rig;
  auto r = rig.make(own("http://localhost:11434/v1"), std::nullopt, "Model-Server-K3y-77aa")
               .enhance_blocking("use Model-Server-K3y-77aa please", "default");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message().rfind("Not sent: line 1", 0), 0u) << r.error().message();
  EXPECT_TRUE(rig.http->log.empty());
}

TEST(ModelServerProbe, ListsModelsAndPingsTheModel) {
  Transport http;
  std::optional<ConnectionReport> got;
  model_server_probe(http, {"http://localhost:11434", "m1", 60, std::nullopt},
                     [&](ConnectionReport r) { got = std::move(r); });
  ASSERT_TRUE(got);
  EXPECT_EQ(got->models, (std::vector<std::string>{"m1", "m2"}));
  EXPECT_FALSE(got->models_error);
  EXPECT_FALSE(got->reply_error);
  EXPECT_EQ(http.log, (std::vector<std::string>{"get http://localhost:11434/v1/models",
                                                "post http://localhost:11434/v1/chat/completions"}));
  EXPECT_EQ(http.requests[0].timeout_ms, kModelListTimeoutMs);
}

TEST(ProviderSettingsFile, ParsesAndWritesBack) {
  auto s = parse_provider_settings("# c\nprovider = openai\nurl = http://localhost:8080/v1\nmodel = qwen3:0.6b\n"
                                   "time_limit = 300\nbogus = 1\ntime_limit = 2\nprovider = other\n");
  EXPECT_EQ(s.provider, Provider::OpenAi);
  EXPECT_EQ(s.base_url, "http://localhost:8080/v1");
  EXPECT_EQ(s.model, "qwen3:0.6b");
  EXPECT_EQ(s.time_limit_seconds, 300);
  EXPECT_EQ(s.problems,
            (std::vector<std::string>{"provider.conf line 6: unknown setting \"bogus\"",
                                      "provider.conf line 7: time_limit must be whole seconds from 5 "
                                      "to 3600",
                                      "provider.conf line 8: provider must be anthropic, hosted or openai"}));
  s.problems.clear();
  auto again = parse_provider_settings(format_provider_settings(s));
  EXPECT_EQ(again.provider, s.provider);
  EXPECT_EQ(again.base_url, s.base_url);
  EXPECT_EQ(again.model, s.model);
  EXPECT_EQ(again.time_limit_seconds, s.time_limit_seconds);
  EXPECT_TRUE(again.problems.empty());
  EXPECT_EQ(parse_provider_settings("").provider, Provider::Automatic);
  EXPECT_EQ(parse_provider_settings("").time_limit_seconds, 120);
}
