// The key file on Windows: DPAPI-sealed, owner-only, in the roaming configuration folder;
// and the key store over Credential Manager. Under Wine DPAPI uses a fixed key, so these
// show the behaviour (format, round trip, refusal of damaged files), not the secrecy.
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "common/config.h"
#include "common/files.h"
#include "keystore/key_store.h"
#include "platform/windows/credman/credman_store.h"
#include "platform/windows/credman/dpapi_seal.h"
#include "probe.h"

namespace vl {
namespace {

namespace fs = std::filesystem;

// Credential Manager under a service name of the test's own, so runs side by side and the
// user's real entry are never touched.
class OwnService final : public CredentialStore {
public:
  explicit OwnService(std::string suffix) : suffix_(std::move(suffix)) {}
  Result<std::unique_ptr<CredentialEntry>> open(const std::string& service, const std::string& user) override {
    return inner_.open(service + "." + suffix_, user);
  }

private:
  CredmanStore inner_;
  std::string suffix_;
};

class Unreachable final : public CredentialStore {
public:
  Result<std::unique_ptr<CredentialEntry>> open(const std::string&, const std::string&) override {
    return Error("no credential store");
  }
};

const std::string kKey = "sk-ant-api03-" + std::string(40, 'Q') + "-tail";

class KeyFileTest : public ::testing::Test {
protected:
  void SetUp() override {
    root = fs::temp_directory_path() / test::unique_name("vl-keyfile");
    dir = (root / "Roaming" / kAppId).string();
  }
  void TearDown() override { fs::remove_all(root); }

  KeyStore keys(CredentialStore& creds) {
    return KeyStore(
        creds, [this]() -> std::optional<std::string> { return dir; },
        [this](std::string_view l) { lines.emplace_back(l); }, dpapi_seal());
  }
  std::string path() const { return (fs::path(dir) / "anthropic.key").string(); }
  std::string file_bytes() const {
    std::ifstream in(path(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  void put_file(const std::string& bytes) const {
    fs::create_directories(dir);
    std::ofstream(path(), std::ios::binary | std::ios::trunc) << bytes;
  }

  fs::path root;
  std::string dir;
  Unreachable unreachable;
  std::vector<std::string> lines;
};

TEST_F(KeyFileTest, ASavedKeyIsSealedAndReadBack) {
  auto store = keys(unreachable);
  ASSERT_TRUE(store.write_key_file(kKey));
  const std::string bytes = file_bytes();
  EXPECT_EQ(bytes.rfind(std::string(kDpapiHeader), 0), 0u);
  EXPECT_EQ(bytes.find(kKey), std::string::npos);
  EXPECT_EQ(bytes.find("api03"), std::string::npos);
  EXPECT_EQ(store.read_key_file(), kKey);
  EXPECT_EQ(store.read_key(), kKey);
  EXPECT_EQ(lines.back(), "[key] read: file HIT, len=" + std::to_string(kKey.size()));
}

TEST_F(KeyFileTest, APlainFileFromAnOlderInstallIsReadThenSealedAtTheNextSave) {
  put_file("\r\n  " + kKey + " \n");
  auto store = keys(unreachable);
  ASSERT_EQ(store.read_key_file(), kKey);
  ASSERT_TRUE(store.write_key_file(*store.read_key_file()));
  EXPECT_EQ(file_bytes().rfind(std::string(kDpapiHeader), 0), 0u);
  EXPECT_EQ(file_bytes().find(kKey), std::string::npos);
  EXPECT_EQ(store.read_key_file(), kKey);
}

TEST_F(KeyFileTest, ADamagedSealedFileHoldsNoKey) {
  auto store = keys(unreachable);
  ASSERT_TRUE(store.write_key_file(kKey));
  const std::string sealed = file_bytes();
  // Inside the encrypted data, before the closing signature. (Wine, unlike Windows, does not
  // authenticate the blob's leading fields, so a flip there is not a case here.)
  const size_t inside = sealed.size() - 40;
  std::string flipped = sealed;
  flipped[inside] = static_cast<char>(flipped[inside] ^ 0x01);
  std::string last_flipped = sealed;
  last_flipped.back() = static_cast<char>(last_flipped.back() ^ 0x80);
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"a flipped bit in the encrypted data", flipped},
      {"a flipped bit at the end", last_flipped},
      {"cut short", sealed.substr(0, sealed.size() - 7)},
      {"cut to half", sealed.substr(0, sealed.size() / 2)},
      {"the header alone", std::string(kDpapiHeader)},
      {"the header and the blob's first bytes", std::string(kDpapiHeader) + sealed.substr(kDpapiHeader.size(), 30)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    put_file(c.bytes);
    lines.clear();
    EXPECT_EQ(store.read_key_file(), std::nullopt);
    EXPECT_EQ(store.read_key(), std::nullopt);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].rfind("[key] read: file MISS at Some(\"", 0), 0u) << lines[1];
  }
}

TEST_F(KeyFileTest, ABlobSealedWithoutTheProgramsEntropyIsRefused) {
  DATA_BLOB in{static_cast<DWORD>(kKey.size()), reinterpret_cast<BYTE*>(const_cast<char*>(kKey.data()))};
  DATA_BLOB out{};
  ASSERT_TRUE(CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out));
  put_file(std::string(kDpapiHeader) + std::string(reinterpret_cast<char*>(out.pbData), out.cbData));
  LocalFree(out.pbData);
  EXPECT_EQ(keys(unreachable).read_key_file(), std::nullopt);
}

// The folder and the file allow the current user alone. Wine keeps no descriptor of its own
// on this file system: it derives one from the owner-only mode and adds SYSTEM, so the check
// is that no one else appears.
TEST_F(KeyFileTest, OnlyTheUserMayOpenTheFileAndItsFolder) {
  ASSERT_TRUE(keys(unreachable).write_key_file(kKey));
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> user(size);
  ASSERT_TRUE(GetTokenInformation(token, TokenUser, user.data(), size, &size));
  CloseHandle(token);
  PSID me = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
  for (const std::string& target : {path(), dir}) {
    SCOPED_TRACE(target);
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    const std::wstring wide = fs::path(target).wstring();
    ASSERT_EQ(GetNamedSecurityInfoW(wide.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                    nullptr, &sd),
              static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_NE(dacl, nullptr);
    int mine = 0;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
      ACCESS_ALLOWED_ACE* ace = nullptr;
      ASSERT_TRUE(GetAce(dacl, i, reinterpret_cast<void**>(&ace)));
      if (ace->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
      const PSID sid = reinterpret_cast<PSID>(&ace->SidStart);
      if (EqualSid(sid, me)) ++mine;
      EXPECT_TRUE(EqualSid(sid, me) || IsWellKnownSid(sid, WinLocalSystemSid)) << "ACE " << i;
    }
    EXPECT_EQ(mine, 1);
    LocalFree(sd);
  }
}

TEST_F(KeyFileTest, TheKeyStoreReadsCredentialManagerFirstAndFallsBackToTheFile) {
  OwnService creds(test::unique_name("test"));
  auto store = keys(creds);
  ASSERT_TRUE(store.write_key_file("sk-ant-in-the-file"));
  auto entry = store.open_entry();
  ASSERT_TRUE(entry);
  ASSERT_TRUE((*entry)->set(" sk-ant-in-the-credential "));
  EXPECT_EQ(store.read_key(), " sk-ant-in-the-credential ");
  EXPECT_EQ(lines, std::vector<std::string>{"[key] read: keyring HIT, len=26"});
  ASSERT_TRUE((*entry)->remove());
  lines.clear();
  EXPECT_EQ(store.read_key(), "sk-ant-in-the-file");
  EXPECT_EQ(lines, (std::vector<std::string>{"[key] read: keyring MISS (No matching entry found in secure storage)",
                                             "[key] read: file HIT, len=18"}));
}

TEST(ConfigDir, IsTheRoamingKnownFolderJoinedWithTheApplicationIdentifier) {
  wchar_t* roaming = nullptr;
  ASSERT_TRUE(SUCCEEDED(SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &roaming)));
  const fs::path expected = fs::path(roaming) / kAppId;
  CoTaskMemFree(roaming);
  auto dir = config_dir();
  ASSERT_TRUE(dir);
  EXPECT_EQ(fs::path(*dir), expected);
  Unreachable none;
  KeyStore store(none);
  EXPECT_EQ(fs::path(*store.key_file_path()), expected / "anthropic.key");
}

} // namespace
} // namespace vl
