#include <gtest/gtest.h>

#include "key_store_fixture.h"

using namespace vl;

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
