#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "fake_credentials.h"
#include "keystore/key_store.h"

using namespace vl;
namespace fs = std::filesystem;

namespace {
class KeyStoreTest : public ::testing::Test {
protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("vl-ks-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root);
    dir = (root / "cfg" / "app.veltrik.desktop.client").string();
  }
  void TearDown() override { fs::remove_all(root); }
  KeyStore store(bool with_dir = true) {
    return KeyStore(
        creds,
        [this, with_dir]() -> std::optional<std::string> { return with_dir ? std::optional(dir) : std::nullopt; },
        [this](std::string_view l) { lines.emplace_back(l); });
  }
  void write_file(const std::string& content) {
    fs::create_directories(dir);
    std::ofstream(dir + "/anthropic.key", std::ios::binary) << content;
  }
  fs::path root;
  std::string dir;
  test::FakeCredentials creds;
  std::vector<std::string> lines;
};
} // namespace

TEST_F(KeyStoreTest, KeyringHitIsReturnedUntrimmedWithoutTouchingTheFile) {
  creds.items["app.veltrik.desktop.client/anthropic_api_key"] = "  sk-ant-spaces \n";
  write_file("sk-ant-other");
  EXPECT_EQ(store().read_key(), "  sk-ant-spaces \n");
  EXPECT_EQ(lines, std::vector<std::string>{"[key] read: keyring HIT, len=17"});
}

TEST_F(KeyStoreTest, FallbackFileLines) {
  struct Case {
    std::optional<std::string> file;
    bool fail_open;
    std::optional<std::string> expected;
    std::string ring_line;
    std::string file_line;
  } cases[] = {
      {std::string(" sk-ant-abc\n"), false, "sk-ant-abc",
       "[key] read: keyring MISS (No matching entry found in secure storage)", "[key] read: file HIT, len=10"},
      {std::string(" \n\t "), false, std::nullopt,
       "[key] read: keyring MISS (No matching entry found in secure storage)",
       "[key] read: file MISS at Some(\"DIR/anthropic.key\")"},
      {std::nullopt, true, std::nullopt, "[key] read: keyring OPEN_ERR (open keyring entry)",
       "[key] read: file MISS at Some(\"DIR/anthropic.key\")"},
      {std::string("\xff\xfe"), false, std::nullopt,
       "[key] read: keyring MISS (No matching entry found in secure storage)",
       "[key] read: file MISS at Some(\"DIR/anthropic.key\")"},
  };
  for (const auto& c : cases) {
    lines.clear();
    fs::remove_all(root / "cfg");
    if (c.file) write_file(*c.file);
    creds.fail_open = c.fail_open;
    EXPECT_EQ(store().read_key(), c.expected);
    std::string file_line = c.file_line;
    if (auto p = file_line.find("DIR"); p != std::string::npos) file_line.replace(p, 3, dir);
    EXPECT_EQ(lines, (std::vector<std::string>{c.ring_line, file_line}));
  }
}

TEST_F(KeyStoreTest, NoConfigDir) {
  auto ks = store(false);
  EXPECT_EQ(ks.read_key(), std::nullopt);
  EXPECT_EQ(lines.back(), "[key] read: file MISS at None");
  EXPECT_EQ(ks.write_key_file("sk-ant-x").error().message(), "config dir unavailable");
}

// umask 000 for one test, restored after.
struct OpenUmask {
  mode_t old = ::umask(0);
  ~OpenUmask() { ::umask(old); }
};

mode_t mode_of(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST_F(KeyStoreTest, FileAndFolderStayPrivateUnderAnOpenUmask) {
  OpenUmask open_umask;
  struct Case {
    const char* name;
    bool folder_exists; // made before by another writer, open to everyone
  };
  for (const Case c : {Case{"new folder", false}, Case{"open folder made earlier", true}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root / "cfg");
    if (c.folder_exists) {
      fs::create_directories(dir);
      ASSERT_EQ(mode_of(dir), 0777u);
    }
    ASSERT_TRUE(store().write_key_file("sk-ant-private").ok());
    EXPECT_EQ(mode_of(dir + "/anthropic.key"), 0600u);
    EXPECT_EQ(mode_of(dir), 0700u);
    // Saving again over an existing file keeps both.
    ASSERT_TRUE(store().write_key_file("sk-ant-private-2").ok());
    EXPECT_EQ(mode_of(dir + "/anthropic.key"), 0600u);
    EXPECT_EQ(mode_of(dir), 0700u);
  }
}

TEST_F(KeyStoreTest, FileIsPrivateFromTheStartAndReplacesALink) {
  auto ks = store();
  // A link planted at the key path must not redirect the write.
  fs::create_directories(dir);
  const auto victim = root / "victim";
  std::ofstream(victim) << "keep";
  fs::create_symlink(victim, dir + "/anthropic.key");
  ASSERT_TRUE(ks.write_key_file("sk-ant-secret").ok());
  EXPECT_FALSE(fs::is_symlink(dir + "/anthropic.key"));
  std::ifstream v(victim);
  std::string kept;
  v >> kept;
  EXPECT_EQ(kept, "keep");
  struct stat st;
  ASSERT_EQ(::stat((dir + "/anthropic.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::ifstream f(dir + "/anthropic.key", std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(f)), {});
  EXPECT_EQ(content, "sk-ant-secret");
  // Only the final file remains: no temporary left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);

  fs::remove_all(root / "cfg");
  ASSERT_TRUE(ks.write_key_file("k").ok());
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ks.remove_key_file();
  EXPECT_FALSE(fs::exists(dir + "/anthropic.key"));
  ks.remove_key_file(); // nothing to remove: ignored
}
