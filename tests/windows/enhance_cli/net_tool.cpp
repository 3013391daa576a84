// Sets up what an HTTPS run depends on in the Wine prefix, as a user would on Windows:
//   net_tool trust-ca HEX       adds the DER certificate to the user's Root store
//   net_tool distrust-ca HEX    removes it again
//   net_tool proxy HOST:PORT    sets the user's proxy (Internet Options' value), no bypass list
//   net_tool proxy-off          removes it
//   net_tool show-proxy         prints the proxy WinHTTP reads for the user, or nothing
// Exit 0 done, 1 failed, 2 usage.
#include <windows.h>

#include <wincrypt.h>
#include <winhttp.h>

#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

const wchar_t kConnections[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";
const wchar_t kSettings[] = L"DefaultConnectionSettings";

std::vector<BYTE> from_hex(const char* hex) {
  std::vector<BYTE> out;
  for (size_t i = 0; hex[i] && hex[i + 1]; i += 2)
    out.push_back(static_cast<BYTE>(std::stoi(std::string(hex + i, 2), nullptr, 16)));
  return out;
}

int trust(const std::vector<BYTE>& der) {
  HCERTSTORE root = CertOpenSystemStoreW(0, L"ROOT");
  if (!root) return 1;
  const bool ok = CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
                                                   CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  CertCloseStore(root, 0);
  return ok ? 0 : 1;
}

// Wine keeps the user's Root store in the registry, one key per certificate named by its
// SHA-1, and does not delete through the store: the key goes.
int distrust(const std::vector<BYTE>& der) {
  PCCERT_CONTEXT cert = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
  if (!cert) return 1;
  BYTE sha1[20];
  DWORD size = sizeof sha1;
  const bool hashed = CertGetCertificateContextProperty(cert, CERT_SHA1_HASH_PROP_ID, sha1, &size);
  CertFreeCertificateContext(cert);
  if (!hashed) return 1;
  std::wstring key = L"Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\";
  for (DWORD i = 0; i < size; ++i) {
    wchar_t hex[3];
    swprintf(hex, 3, L"%02X", sha1[i]);
    key += hex;
  }
  const LONG rc = RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
  return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND ? 0 : 1;
}

void put_dword(std::vector<BYTE>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<BYTE>(v >> (8 * i)));
}

void put_text(std::vector<BYTE>& out, const std::string& text) {
  put_dword(out, static_cast<uint32_t>(text.size()));
  out.insert(out.end(), text.begin(), text.end());
}

// The layout Internet Options writes: version, counter, flags (direct | named proxy), then
// the proxy, the bypass list and the script's address, each with its length before it.
int set_proxy(const char* proxy) {
  std::vector<BYTE> blob;
  put_dword(blob, 0x46);
  put_dword(blob, 1);
  put_dword(blob, proxy ? 0x3 : 0x1);
  put_text(blob, proxy ? proxy : "");
  put_text(blob, "");
  put_text(blob, "");
  blob.resize(blob.size() + 32, 0);
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, kConnections, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr)) return 1;
  const LONG rc = RegSetValueExW(key, kSettings, 0, REG_BINARY, blob.data(), static_cast<DWORD>(blob.size()));
  RegCloseKey(key);
  return rc == ERROR_SUCCESS ? 0 : 1;
}

int show_proxy() {
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG ie{};
  if (!WinHttpGetIEProxyConfigForCurrentUser(&ie)) return 1;
  if (ie.lpszProxy) std::printf("%ls\n", ie.lpszProxy);
  for (wchar_t* p : {ie.lpszAutoConfigUrl, ie.lpszProxy, ie.lpszProxyBypass})
    if (p) GlobalFree(p);
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "";
  if (argc == 3 && what == "trust-ca") return trust(from_hex(argv[2]));
  if (argc == 3 && what == "distrust-ca") return distrust(from_hex(argv[2]));
  if (argc == 3 && what == "proxy") return set_proxy(argv[2]);
  if (argc == 2 && what == "proxy-off") return set_proxy(nullptr);
  if (argc == 2 && what == "show-proxy") return show_proxy();
  std::fputs("usage: net_tool trust-ca HEX | distrust-ca HEX | proxy HOST:PORT | proxy-off | show-proxy\n", stderr);
  return 2;
}
