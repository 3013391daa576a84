// The key store through a sealing port: what is written is the sealed form, what is read is
// opened first, and either step failing counts as no key or as the write's error.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "key_store_fixture.h"

namespace vl {
namespace {

// Wraps the key in brackets; anything else does not open.
class BracketSeal final : public KeyFileSeal {
public:
  bool refuse = false;
  Result<std::string> seal(const std::string& key) const override {
    if (refuse) return Error("sealing refused");
    return "[" + key + "]";
  }
  std::optional<std::string> open(const std::string& bytes) const override {
    if (bytes.size() < 2 || bytes.front() != '[' || bytes.back() != ']') return std::nullopt;
    return bytes.substr(1, bytes.size() - 2);
  }
};

class KeyFileSealTest : public KeyStoreTest {
protected:
  KeyStore sealed_store() {
    return KeyStore(
        creds, [this]() -> std::optional<std::string> { return dir; },
        [this](std::string_view l) { lines.emplace_back(l); }, seal);
  }
  std::string file_bytes() {
    std::ifstream in(dir + "/anthropic.key", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  BracketSeal seal;
};

TEST_F(KeyFileSealTest, TheFileHoldsTheSealedFormAndReadsBackAsTheKey) {
  auto ks = sealed_store();
  ASSERT_TRUE(ks.write_key_file("sk-ant-abc"));
  EXPECT_EQ(file_bytes(), "[sk-ant-abc]");
  EXPECT_EQ(ks.read_key_file(), "sk-ant-abc");
}

TEST_F(KeyFileSealTest, OpenedTextIsCheckedAndTrimmedLikeAPlainFile) {
  const struct {
    std::string bytes;
    std::optional<std::string> key;
  } cases[] = {
      {"[ sk-ant-abc\n]", "sk-ant-abc"},
      {"[ \t\n]", std::nullopt},
      {"[\xff\xfe]", std::nullopt},
      {"sk-ant-abc", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    write_file(c.bytes);
    EXPECT_EQ(sealed_store().read_key_file(), c.key);
  }
}

TEST_F(KeyFileSealTest, ARefusedSealWritesNothing) {
  seal.refuse = true;
  auto written = sealed_store().write_key_file("sk-ant-abc");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(), "sealing refused");
  EXPECT_FALSE(fs::exists(dir + "/anthropic.key"));
}

TEST_F(KeyFileSealTest, WithoutASealTheFileHoldsTheKeyAsItIs) {
  ASSERT_TRUE(store().write_key_file("sk-ant-abc"));
  EXPECT_EQ(file_bytes(), "sk-ant-abc");
}

} // namespace
} // namespace vl
