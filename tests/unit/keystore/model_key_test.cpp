#include <gtest/gtest.h>

#include "keystore/key_store.h"
#include "keystore/model_key.h"
#include "unit/keystore/fake_credentials.h"

using namespace vl;

TEST(ModelKey, AnEntryOfItsOwnBesideTheAnthropicKey) {
  test::FakeCredentials creds;
  ModelKeyStore keys(creds);
  EXPECT_FALSE(keys.read());
  ASSERT_TRUE(keys.save("  lan-secret-1234\n").ok());
  EXPECT_EQ(keys.read(), "lan-secret-1234");
  EXPECT_EQ(keys.preview(), "…1234");
  EXPECT_EQ(creds.items,
            (std::map<std::string, std::string>{{std::string(kAppId) + "/" + kModelKeyUser, "lan-secret-1234"}}));
  EXPECT_NE(std::string(kModelKeyUser), kKeyUser);
  ASSERT_TRUE(keys.save("").ok());
  EXPECT_FALSE(keys.read());
  EXPECT_TRUE(creds.items.empty());
}

TEST(ModelKey, AStoreThatCannotTakeItRefusesTheSave) {
  struct Case {
    bool fail_open;
    bool fail_set;
    std::string key;
    std::string message;
  } cases[] = {
      {true, false, "k", "The credential store cannot be reached, so the key for your model is not saved"},
      {false, true, "k", "The credential store did not take the key for your model: collection is locked"},
      {false, false, "a\nb", "The API key holds a line break or another control character"},
  };
  for (const auto& c : cases) {
    test::FakeCredentials creds;
    creds.fail_open = c.fail_open;
    creds.fail_set = c.fail_set;
    auto s = ModelKeyStore(creds).save(c.key);
    ASSERT_FALSE(s.ok()) << c.message;
    EXPECT_EQ(s.error().message(), c.message);
    EXPECT_TRUE(creds.items.empty());
  }
}
