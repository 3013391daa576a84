// What only a POSIX file system shows: modes under an open umask, a planted symbolic link.
#include <sys/stat.h>
#include <unistd.h>

#include "key_store_fixture.h"

using namespace vl;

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
