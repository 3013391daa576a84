#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "common/files.h"
#include "engine/enhancer.h"
#include "engine/provider_settings.h"
#include "engine/user_presets.h"
#include "unit/config_home.h"

namespace vl {
namespace {

namespace fs = std::filesystem;

// A configuration folder of its own, where the code that asks for it finds it.
class UserPresetsTest : public ::testing::Test {
protected:
  void SetUp() override {
    home_.emplace("presets");
    config_ = home_->dir();
    fs::create_directories(fs::path(config_) / "presets");
  }
  void TearDown() override { home_.reset(); }
  void put(const std::string& file, const std::string& text) {
    // File names are UTF-8 here, as the code under test reads them.
    const fs::path name(std::u8string(file.begin(), file.end()));
    std::ofstream(fs::path(config_) / "presets" / name, std::ios::binary) << text;
  }
  std::optional<test::ConfigHome> home_;
  std::string config_;
};

TEST_F(UserPresetsTest, EachUsableFileIsOnePresetAndEveryOtherSaysWhy) {
  put("bug-report.md", "Turn the draft into a bug report.\n");
  put("Письмо.md", "Сделай из черновика письмо.");
  put("notes.txt", "not a preset: wrong suffix, and not reported");
  put("empty.md", " \n\t\n");
  put("latin1.md", "caf\xe9");
  put("huge.md", std::string(kMaxUserPresetBytes + 1, 'x'));
  put("code.md", "would hide a built-in preset");
  put("preset_x.md", "could not be chosen from the tray");
  put("at-limit.md", std::string(kMaxUserPresetBytes, 'y'));

  const UserPresets found = load_user_presets(config_);
  std::vector<std::string> names;
  for (const auto& p : found.presets) names.push_back(p.name);
  EXPECT_EQ(names, (std::vector<std::string>{"at-limit", "bug-report", "Письмо"}));
  EXPECT_EQ(found.presets[1].text, "Turn the draft into a bug report.\n");
  EXPECT_EQ(found.skipped, (std::vector<std::string>{
                               "preset code.md skipped: a built-in preset has that name",
                               "preset empty.md skipped: it is empty",
                               "preset huge.md skipped: it is larger than 32 KiB",
                               "preset latin1.md skipped: it is not UTF-8 text",
                               "preset preset_x.md skipped: its name begins with \"preset_\"",
                           }));
}

TEST_F(UserPresetsTest, OneIsFoundByNameOnlyWhenItIsUsable) {
  put("bug-report.md", "Bug report.");
  put("empty.md", "");
  EXPECT_EQ(find_user_preset(config_, "bug-report")->text, "Bug report.");
  for (const char* name : {"empty", "missing", "", "../presets/bug-report", "default", "code"})
    EXPECT_FALSE(find_user_preset(config_, name)) << name;
  fs::remove_all(fs::path(config_) / "presets");
  EXPECT_TRUE(load_user_presets(config_).presets.empty());
  EXPECT_TRUE(load_user_presets(config_).skipped.empty()) << "no folder is not a fault";
}

class RecordingTransport final : public HttpTransport {
public:
  void post(HttpRequest request, Done done) override {
    requests.push_back(std::move(request));
    HttpOutcome o;
    o.status = 200;
    o.body = requests.back().url.find("/chat/completions") != std::string::npos
                 ? R"({"choices":[{"message":{"content":"report"}}]})"
                 : R"({"content":[{"type":"text","text":"report"}]})";
    done(o);
  }
  std::vector<HttpRequest> requests;
};

class NoEvents final : public EventSink {
public:
  void emit(std::string_view name, const nlohmann::json&) override { names.emplace_back(name); }
  std::vector<std::string> names;
};

TEST_F(UserPresetsTest, ARunWithOneSendsItsTextWithYourKeyAndNeverToTheHostedService) {
  put("bug-report.md", "Turn the draft into a bug report.");
  for (const bool scan : {true, false}) {
    NoEvents events;
    auto transport = std::make_shared<RecordingTransport>();
    Enhancer with_key(
        events, [] { return std::optional<std::string>("sk-ant-k"); }, Endpoints{}, transport, [scan] { return scan; });
    auto sent = with_key.enhance_blocking("it crashes", "bug-report");
    ASSERT_TRUE(sent) << sent.error().message();
    ASSERT_EQ(transport->requests.size(), 1u);
    const auto body = nlohmann::json::parse(transport->requests[0].body);
    EXPECT_EQ(body["system"], "Turn the draft into a bug report.\n\n" + std::string(PromptLibrary::DRAFT_GUARD));
    EXPECT_NE(body["messages"][0]["content"].get<std::string>().find("it crashes"), std::string::npos);

    Enhancer hosted(
        events, [] { return std::optional<std::string>(); }, Endpoints{}, transport, [scan] { return scan; });
    auto refused = hosted.enhance_blocking("it crashes", "bug-report");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), own_preset_needs_own_model("bug-report"));
    EXPECT_EQ(transport->requests.size(), 1u) << "nothing went to the hosted service";
    EXPECT_EQ(events.names, std::vector<std::string>{"enhance:progress"}) << "the refused run announced nothing";

    // A name with no file behind it is the default preset, wherever it goes.
    ASSERT_TRUE(hosted.enhance_blocking("it crashes", "no-such-preset"));
    EXPECT_EQ(nlohmann::json::parse(transport->requests.back().body)["system"],
              PromptLibrary::build_request("m", "default", "x")->system);
  }
}

TEST_F(UserPresetsTest, EveryProviderButTheHostedServiceRunsThem) {
  put("bug-report.md", "Bug report.");
  auto choice = [](Provider p) {
    ProviderSettings s;
    s.provider = p;
    if (p == Provider::OpenAi) {
      s.base_url = "http://127.0.0.1:8080/v1";
      s.model = "tiny";
    }
    return s;
  };
  struct Case {
    Provider provider;
    std::optional<std::string> anthropic_key;
    const char* sent_to; // nullptr: refused before anything is sent
  } cases[] = {
      {Provider::Automatic, "sk-ant-k", "https://a.test/v1/messages"},
      {Provider::Automatic, std::nullopt, nullptr},
      {Provider::Anthropic, "sk-ant-k", "https://a.test/v1/messages"},
      {Provider::Hosted, "sk-ant-k", nullptr},
      {Provider::OpenAi, std::nullopt, "http://127.0.0.1:8080/v1/chat/completions"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(provider_name(c.provider) + (c.anthropic_key ? " with a key" : " without a key"));
    NoEvents events;
    auto transport = std::make_shared<RecordingTransport>();
    Enhancer e(
        events, [k = c.anthropic_key] { return k; },
        Endpoints{"https://a.test/v1/messages", "https://h.test/v1/enhance"}, transport, [] { return false; });
    e.set_provider([p = choice(c.provider)] { return p; }, [] { return std::optional<std::string>(); });
    auto result = e.enhance_blocking("it crashes", "bug-report");
    if (!c.sent_to) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message(), own_preset_needs_own_model("bug-report"));
      EXPECT_TRUE(transport->requests.empty());
      continue;
    }
    ASSERT_TRUE(result) << result.error().message();
    ASSERT_EQ(transport->requests.size(), 1u);
    EXPECT_EQ(transport->requests[0].url, c.sent_to);
    EXPECT_NE(transport->requests[0].body.find("Bug report."), std::string::npos);
  }
}

} // namespace
} // namespace vl
