#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/files.h"

namespace vl {
namespace {

namespace fs = std::filesystem;

class FilesTest : public ::testing::Test {
protected:
  void SetUp() override {
    dir_ =
        fs::temp_directory_path() / ("vl-files-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                     "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string at(const std::string& name) const { return path_join(dir_.string(), name); }
  fs::path dir_;
};

TEST_F(FilesTest, WhatIsWrittenIsReadBackWhole) {
  const std::string text = std::string("line one\r\nline two ✓\n") + std::string(5000, 'x') + std::string(1, '\0');
  for (auto write : {&write_file_atomic, &write_private_file}) {
    const std::string path = at("settings.txt");
    ASSERT_TRUE(write(path, "an older, longer text that must not survive in part"));
    ASSERT_TRUE(write(path, text));
    auto read = read_small_file(path);
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(*read, text);
    // Nothing of the temporary file is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
  }
}

TEST_F(FilesTest, APrivateFileMakesItsFolders) {
  const std::string path = path_join(path_join(at("a"), "b"), "anthropic.key");
  ASSERT_TRUE(write_private_file(path, "sk-ant-test"));
  auto read = read_small_file(path);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, "sk-ant-test");
}

TEST_F(FilesTest, MissingTooLargeAndRemoved) {
  EXPECT_FALSE(read_small_file(at("missing")));
  EXPECT_FALSE(file_exists(at("missing")));
  EXPECT_TRUE(remove_file(at("missing"))) << "a file that is not there counts as removed";

  ASSERT_TRUE(write_file_atomic(at("big"), std::string(kSmallFileLimit + 1, 'x')));
  EXPECT_TRUE(file_exists(at("big")));
  auto big = read_small_file(at("big"));
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().message(), "larger than 64 KiB");
  EXPECT_TRUE(read_small_file(at("big"), kSmallFileLimit + 1));

  EXPECT_TRUE(remove_file(at("big")));
  EXPECT_FALSE(file_exists(at("big")));
}

TEST_F(FilesTest, AFolderListsItsFilesSortedWithoutFoldersOrHiddenOnes) {
  for (const char* name : {"b.md", "a.md", ".hidden.md", "Ж.md"}) ASSERT_TRUE(write_file_atomic(at(name), "x"));
  fs::create_directories(dir_ / "folder.md");
  auto names = list_files(dir_.string());
  ASSERT_TRUE(names) << names.error().message();
  EXPECT_EQ(*names, (std::vector<std::string>{"a.md", "b.md", "Ж.md"}));

  auto none = list_files(at("absent"));
  ASSERT_TRUE(none) << "a folder that is not there has no files";
  EXPECT_TRUE(none->empty());
}

TEST_F(FilesTest, AWriteIntoAMissingFolderFailsWithTheSystemsReason) {
  auto st = write_file_atomic(path_join(at("no-such-folder"), "hotkey.txt"), "x");
  ASSERT_FALSE(st);
  EXPECT_FALSE(st.error().message().empty());
}

} // namespace
} // namespace vl
