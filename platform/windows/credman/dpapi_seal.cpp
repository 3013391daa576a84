/*
 * Seals the API key for the current user with DPAPI, tied to the program's entropy, and opens it
 * again. `seal` writes kDpapiHeader and then the DPAPI blob. `open` returns bytes without that
 * header unchanged, and returns none when DPAPI refuses the blob. `dpapi_seal` hands out one
 * shared instance.
 */
#include "platform/windows/credman/dpapi_seal.h"

#include <windows.h>

#include <dpapi.h>

#include "common/config.h"
#include "platform/windows/wide_text.h"

namespace vl {

namespace {

// The blob borrows the bytes without copying, so they must outlive every DPAPI call that uses it.
DATA_BLOB blob_of(std::string_view bytes) {
  return DATA_BLOB{static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
}

// Binds the blob to this program too: another program of the user's that asks DPAPI without
// it is refused.
DATA_BLOB entropy() { return blob_of(kAppId); }

} // namespace

Result<std::string> DpapiSeal::seal(const std::string& key) const {
  DATA_BLOB in = blob_of(key);
  DATA_BLOB salt = entropy();
  DATA_BLOB out{};
  // CRYPTPROTECT_UI_FORBIDDEN makes the call fail rather than show a prompt.
  if (!CryptProtectData(&in, L"Veltrik API key", &salt, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
    return Error(win::error_text(GetLastError())).wrap("protect the key with DPAPI");
  std::string sealed(kDpapiHeader);
  sealed.append(reinterpret_cast<const char*>(out.pbData), out.cbData);
  // DPAPI allocates the output; it is copied after the header and then freed with LocalFree.
  LocalFree(out.pbData);
  return sealed;
}

std::optional<std::string> DpapiSeal::open(const std::string& bytes) const {
  // A file shorter than the header gives a shorter prefix, so it counts as plain text.
  if (std::string_view(bytes).substr(0, kDpapiHeader.size()) != kDpapiHeader) return bytes;
  DATA_BLOB in = blob_of(std::string_view(bytes).substr(kDpapiHeader.size()));
  DATA_BLOB salt = entropy();
  DATA_BLOB out{};
  // A wrong user, wrong entropy or damaged blob ends here as none, not as an error text.
  if (!CryptUnprotectData(&in, nullptr, &salt, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) return std::nullopt;
  std::string key(reinterpret_cast<const char*>(out.pbData), out.cbData);
  // The plaintext copy DPAPI allocated is zeroed before it is freed.
  SecureZeroMemory(out.pbData, out.cbData);
  LocalFree(out.pbData);
  return key;
}

const KeyFileSeal& dpapi_seal() {
  static const DpapiSeal seal;
  return seal;
}

} // namespace vl
