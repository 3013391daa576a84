#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "common/files.h"
#include "engine/enhancer.h"
#include "engine/user_presets.h"

namespace vl {
namespace {

namespace fs = std::filesystem;

// A configuration folder of its own, named by XDG_CONFIG_HOME for the code that asks for it.
class UserPresetsTest : public ::testing::Test {
protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() /
            ("vl-presets-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(home_);
    ASSERT_EQ(::setenv("XDG_CONFIG_HOME", home_.c_str(), 1), 0);
    config_ = *config_dir();
    fs::create_directories(fs::path(config_) / "presets");
  }
  void TearDown() override { fs::remove_all(home_); }
  void put(const std::string& file, const std::string& text) {
    std::ofstream(fs::path(config_) / "presets" / file, std::ios::binary) << text;
  }
  fs::path home_;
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
    o.body = R"({"content":[{"type":"text","text":"report"}]})";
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

} // namespace
} // namespace vl
