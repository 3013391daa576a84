// Windows Credential Manager entries, against Wine's implementation of it.
#include <windows.h>

#include <wincred.h>

#include <gtest/gtest.h>

#include "platform/windows/credman/credman_store.h"
#include "probe.h"

namespace vl {
namespace {

constexpr const char* kNoEntry = "No matching entry found in secure storage";

class CredmanTest : public ::testing::Test {
protected:
  void SetUp() override {
    auto opened = store.open(service, "anthropic_api_key");
    ASSERT_TRUE(opened) << opened.error().message();
    entry = std::move(*opened);
  }
  void TearDown() override { (void)entry->remove(); }

  CredmanStore store;
  std::string service = test::unique_name("veltrik-test");
  std::unique_ptr<CredentialEntry> entry;
};

TEST_F(CredmanTest, AMissingEntryIsAnErrorWithTheSharedText) {
  auto got = entry->get();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), kNoEntry);
  auto removed = entry->remove();
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().message(), kNoEntry);
}

TEST_F(CredmanTest, SecretsComeBackExactly) {
  for (const std::string& value : {"sk-ant-api03-" + std::string(90, 'x'), std::string("  spaced \n"),
                                   std::string("sk-ant-ключ-🔑"), std::string()}) {
    SCOPED_TRACE(value);
    ASSERT_TRUE(entry->set(value));
    auto got = entry->get();
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, value);
  }
}

TEST_F(CredmanTest, RemoveDeletesAndASecondRemoveMisses) {
  ASSERT_TRUE(entry->set("sk-ant-gone"));
  ASSERT_TRUE(entry->remove());
  EXPECT_FALSE(entry->get());
  EXPECT_FALSE(entry->remove());
}

TEST_F(CredmanTest, TheEntryIsAGenericCredentialNamedByUserAndServiceHoldingUtf16) {
  ASSERT_TRUE(entry->set("sk-ant-é"));
  const std::wstring target = L"anthropic_api_key." + std::wstring(service.begin(), service.end());
  EXPECT_EQ(CredmanStore::target_name(service, "anthropic_api_key"), "anthropic_api_key." + service);
  CREDENTIALW* cred = nullptr;
  ASSERT_TRUE(CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &cred)) << GetLastError();
  const std::wstring secret(reinterpret_cast<const wchar_t*>(cred->CredentialBlob),
                            cred->CredentialBlobSize / sizeof(wchar_t));
  EXPECT_EQ(secret, L"sk-ant-\u00e9");
  EXPECT_EQ(std::wstring(cred->UserName), L"anthropic_api_key");
  EXPECT_EQ(cred->Persist, static_cast<DWORD>(CRED_PERSIST_ENTERPRISE));
  CredFree(cred);
}

TEST_F(CredmanTest, ASecretThatIsNotUtf16TextIsAnError) {
  const std::wstring target = L"anthropic_api_key." + std::wstring(service.begin(), service.end());
  BYTE odd[3] = {'a', 0, 'b'};
  CREDENTIALW cred{};
  cred.Type = CRED_TYPE_GENERIC;
  cred.TargetName = const_cast<wchar_t*>(target.c_str());
  cred.CredentialBlobSize = sizeof odd;
  cred.CredentialBlob = odd;
  cred.Persist = CRED_PERSIST_LOCAL_MACHINE;
  ASSERT_TRUE(CredWriteW(&cred, 0)) << GetLastError();
  auto got = entry->get();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "the stored secret is not text");
}

TEST_F(CredmanTest, AnEntryWrittenByAnotherProcessIsReadHere) {
  const std::wstring args = std::wstring(L"--set-credential ") + std::wstring(service.begin(), service.end()) +
                            L" anthropic_api_key sk-ant-from-the-other-process";
  ASSERT_EQ(test::run_self(args), 0);
  auto got = entry->get();
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, "sk-ant-from-the-other-process");
}

TEST(CredmanOpen, AnEmptyNameIsRefused) {
  CredmanStore store;
  EXPECT_FALSE(store.open("", "anthropic_api_key"));
  EXPECT_FALSE(store.open("app", ""));
}

} // namespace
} // namespace vl
