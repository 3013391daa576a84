/*
 * Keeps secrets as generic credentials in the Windows Credential Manager, one entry per service
 * and user, with the secret stored as UTF-16 text in the blob. `open` only builds the target name.
 * Each `get`, `set` and `remove` calls the credential API directly, and a missing entry reports
 * the same no-entry message as the other systems' stores.
 */
#include "platform/windows/credman/credman_store.h"

#include <windows.h>

#include <wincred.h>

#include "platform/windows/wide_text.h"

namespace vl {

namespace {

// The same words as the other systems' stores, so a missing key reads alike everywhere.
constexpr const char* kNoEntry = "No matching entry found in secure storage";

Error last_error() {
  const DWORD code = GetLastError();
  if (code == ERROR_NOT_FOUND) return Error(kNoEntry);
  return Error(win::error_text(code));
}

class CredmanEntry final : public CredentialEntry {
public:
  CredmanEntry(std::wstring target, std::wstring user) : target_(std::move(target)), user_(std::move(user)) {}

  Result<std::string> get() override {
    CREDENTIALW* cred = nullptr;
    if (!CredReadW(target_.c_str(), CRED_TYPE_GENERIC, 0, &cred)) return last_error();
    const DWORD size = cred->CredentialBlobSize;
    std::optional<std::string> text;
    // A blob of odd byte length cannot be UTF-16 text and leaves `text` empty; an empty result
    // from `to_utf8` is reported the same way.
    if (size % sizeof(wchar_t) == 0)
      text = win::to_utf8(reinterpret_cast<const wchar_t*>(cred->CredentialBlob), size / sizeof(wchar_t));
    // The buffer from CredReadW is freed whether or not the conversion succeeded, before either
    // return.
    CredFree(cred);
    if (!text) return Error("the stored secret is not text");
    return *text;
  }

  Status set(const std::string& secret) override {
    std::wstring blob = win::to_wide(secret);
    CREDENTIALW cred{};
    cred.Type = CRED_TYPE_GENERIC;
    cred.TargetName = target_.data();
    cred.UserName = user_.data();
    cred.CredentialBlobSize = static_cast<DWORD>(blob.size() * sizeof(wchar_t));
    cred.CredentialBlob = reinterpret_cast<BYTE*>(blob.data());
    // Kept for this user across logons (and roams with the profile, as the key file does).
    cred.Persist = CRED_PERSIST_ENTERPRISE;
    const BOOL ok = CredWriteW(&cred, 0);
    // The wide copy of the secret is wiped whether or not the write succeeded.
    SecureZeroMemory(blob.data(), blob.size() * sizeof(wchar_t));
    if (!ok) return last_error();
    return {};
  }

  Status remove() override {
    if (!CredDeleteW(target_.c_str(), CRED_TYPE_GENERIC, 0)) return last_error();
    return {};
  }

private:
  std::wstring target_;
  std::wstring user_;
};

} // namespace

std::string CredmanStore::target_name(const std::string& service, const std::string& user) {
  // For service "api" and user "key" the target is "key.api".
  return user + "." + service;
}

Result<std::unique_ptr<CredentialEntry>> CredmanStore::open(const std::string& service, const std::string& user) {
  if (service.empty() || user.empty()) return Error("a credential needs a service and a user name");
  return std::unique_ptr<CredentialEntry>(
      new CredmanEntry(win::to_wide(target_name(service, user)), win::to_wide(user)));
}

} // namespace vl
