#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "fake_credentials.h"
#include "keystore/key_commands.h"

using namespace vl;
namespace fs = std::filesystem;

namespace {

class InlineTasks final : public TaskRunner {
public:
  void spawn(std::function<void()> t) override { t(); }
};

class KeyCommandsTest : public ::testing::Test {
protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("vl-kc-" + std::to_string(std::random_device{}()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    dir = (root / "app.veltrik.desktop.client").generic_string();
  }
  void TearDown() override { fs::remove_all(root); }

  // Runs set_anthropic_key against a canned verdict of the provider.
  Status save(const std::string& key, Status verdict) {
    KeyStore ks(
        creds, [this] { return std::optional(dir); }, [this](std::string_view l) { lines.emplace_back(l); });
    KeyCommands kc(ks, tasks, [&](const std::string& k, std::function<void(Status)> d) {
      verified.push_back(k);
      d(verdict);
    });
    Status out = Error("no reply");
    kc.set_anthropic_key(key, [&](Status s) { out = s; });
    return out;
  }
  KeyCommands commands(KeyStore& ks) {
    return KeyCommands(ks, tasks, [](const std::string&, std::function<void(Status)> d) { d(Error("unused")); });
  }

  fs::path root;
  std::string dir;
  test::FakeCredentials creds;
  InlineTasks tasks;
  std::vector<std::string> lines;
  std::vector<std::string> verified;
  const std::string key30 = "sk-ant-" + std::string(23, 'a');
  const Status ok{};
};

} // namespace

TEST(KeyCommandsText, FormatErrorIs65Bytes) {
  EXPECT_EQ(KeyCommands::format_error(), "Doesn't look like an Anthropic API key — expected `sk-ant-…`.");
  EXPECT_EQ(KeyCommands::format_error().size(), 65u);
}

TEST_F(KeyCommandsTest, FormRuleBoundaries) {
  EXPECT_EQ(save("sk-ant-" + std::string(22, 'a'), ok).error().message(), KeyCommands::format_error());
  EXPECT_EQ(save("sk-xxx-" + std::string(30, 'a'), ok).error().message(), KeyCommands::format_error());
  EXPECT_TRUE(verified.empty());
  EXPECT_TRUE(save("  " + key30 + "\n", ok).ok());
  EXPECT_EQ(verified, std::vector<std::string>{key30}) << "the trimmed key is verified";
}

TEST_F(KeyCommandsTest, SavesInKeyringAndRemovesAnOldFile) {
  fs::create_directories(dir);
  { std::ofstream(dir + "/anthropic.key") << "sk-ant-old"; }
  ASSERT_TRUE(save(key30, ok).ok());
  EXPECT_EQ(creds.items.at("app.veltrik.desktop.client/anthropic_api_key"), key30);
  EXPECT_FALSE(fs::exists(dir + "/anthropic.key"));
  EXPECT_EQ(lines, std::vector<std::string>{"[key] save: keyring OK"});
}

TEST_F(KeyCommandsTest, FailingKeyringFallsBackToThePrivateFile) {
  struct Case {
    bool fail_open, fail_set;
    std::string first_line;
  } cases[] = {
      {true, false, "[key] save: keyring OPEN_ERR (open keyring entry) — file fallback covers it"},
      {false, true, "[key] save: keyring SET_ERR (collection is locked) — file fallback covers it"},
  };
  for (const auto& c : cases) {
    lines.clear();
    creds.fail_open = c.fail_open;
    creds.fail_set = c.fail_set;
    ASSERT_TRUE(save(key30, ok).ok());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], c.first_line);
    EXPECT_EQ(lines[1], "[key] save: file written at Some(\"" + dir + "/anthropic.key\")");
    std::ifstream f(dir + "/anthropic.key");
    std::string content;
    f >> content;
    EXPECT_EQ(content, key30);
  }
}

TEST_F(KeyCommandsTest, FallbackLineSaysWhenTheFileFailsToo) {
  creds.fail_open = true;
  fs::create_directories(root);
  { std::ofstream(root / "plain-file") << "x"; }
  dir = (root / "plain-file" / "app").string(); // its parent is a file: no directory there
  Status s = save(key30, ok);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(lines,
            std::vector<std::string>{"[key] save: keyring OPEN_ERR (open keyring entry) — file fallback failed too"});
}

TEST_F(KeyCommandsTest, RejectedKeyChangesNothing) {
  creds.items["app.veltrik.desktop.client/anthropic_api_key"] = "sk-ant-earlier";
  EXPECT_EQ(save(key30, Status(Error("Rate-limited by Anthropic. Wait a moment and try again."))).error().message(),
            "Rate-limited by Anthropic. Wait a moment and try again.");
  EXPECT_EQ(creds.items.at("app.veltrik.desktop.client/anthropic_api_key"), "sk-ant-earlier");
  EXPECT_FALSE(fs::exists(dir + "/anthropic.key"));
  EXPECT_EQ(creds.sets, 0);
}

TEST_F(KeyCommandsTest, WhiteSpaceClearsBothStores) {
  creds.items["app.veltrik.desktop.client/anthropic_api_key"] = key30;
  fs::create_directories(dir);
  { std::ofstream(dir + "/anthropic.key") << key30; }
  ASSERT_TRUE(save(" \n\t", Status(Error("HTTP 500"))).ok());
  EXPECT_TRUE(verified.empty());
  EXPECT_TRUE(creds.items.empty());
  EXPECT_FALSE(fs::exists(dir + "/anthropic.key"));

  KeyStore ks(
      creds, [this] { return std::optional(dir); }, [](std::string_view) {});
  auto kc = commands(ks);
  EXPECT_FALSE(kc.has_anthropic_key());
  EXPECT_EQ(kc.anthropic_key_preview(), std::nullopt);
  EXPECT_EQ(kc.debug_key_state(),
            "keyring: MISS (No matching entry found in secure storage) | file: MISS @ " + dir + "/anthropic.key");
}

TEST_F(KeyCommandsTest, PreviewAndDebugState) {
  std::vector<std::string> quiet;
  KeyStore ks(
      creds, [this] { return std::optional(dir); }, [&](std::string_view l) { quiet.emplace_back(l); });
  auto kc = commands(ks);
  creds.items["app.veltrik.desktop.client/anthropic_api_key"] = key30 + "wxyz";
  EXPECT_EQ(kc.anthropic_key_preview(), "sk-ant-…wxyz");
  creds.items["app.veltrik.desktop.client/anthropic_api_key"] = "ключ";
  EXPECT_EQ(kc.anthropic_key_preview(), "sk-ant-…ключ");
  creds.items["app.veltrik.desktop.client/anthropic_api_key"] = "ab";
  EXPECT_EQ(kc.anthropic_key_preview(), "sk-ant-…ab");
  quiet.clear();
  EXPECT_EQ(kc.debug_key_state(), "keyring: HIT (len=2) | file: MISS @ " + dir + "/anthropic.key");
  EXPECT_TRUE(quiet.empty()) << "the summary writes no diagnostic lines";

  creds.fail_open = true;
  KeyStore nodir(
      creds, [] { return std::optional<std::string>(); }, [](std::string_view) {});
  auto kc2 = commands(nodir);
  EXPECT_EQ(kc2.debug_key_state(), "keyring: OPEN_ERR (open keyring entry) | file: MISS @ <no config dir>");
}
