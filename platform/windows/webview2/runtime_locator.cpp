/*
 * Decides which WebView2 Runtime folder and client DLL to load. locate_runtime takes the
 * environment variable when it is set. Otherwise it reads the EBWebView registry value at each
 * RuntimeKeys place in turn. installed requires the value's last path component to parse as a
 * four-part version no older than kMinimumRuntime, and with_dll then requires the client DLL to
 * exist under the folder. The result carries runtime type 1 for the variable's folder and 0 for a
 * registry one.
 */
#include "platform/windows/webview2/runtime_locator.h"

#include <optional>
#include <vector>

#include "platform/windows/wide_text.h"

namespace vl::wv2 {

namespace {

constexpr const wchar_t* kClientDll = L"EBWebView\\x64\\EmbeddedBrowserWebView.dll";
constexpr const wchar_t* kFolderVariable = L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER";

std::string narrow(const std::wstring& w) { return win::to_utf8_lossy(w); }

std::optional<std::wstring> read_value(HKEY root, const std::wstring& subkey, REGSAM view) {
  HKEY key = nullptr;
  // A missing key counts the same as a missing value: the caller moves on to the next place.
  if (RegOpenKeyExW(root, subkey.c_str(), 0, KEY_QUERY_VALUE | view, &key) != ERROR_SUCCESS) return std::nullopt;
  DWORD type = 0, bytes = 0;
  std::optional<std::wstring> out;
  // This first query only reads the data size in bytes; any value type other than REG_SZ is
  // ignored.
  if (RegQueryValueExW(key, L"EBWebView", nullptr, &type, nullptr, &bytes) == ERROR_SUCCESS && type == REG_SZ) {
    // One wide char of extra room keeps the text null-terminated even when the stored data has no
    // terminator; for example, 20 bytes gives 11 chars.
    std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
    DWORD size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    if (RegQueryValueExW(key, L"EBWebView", nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &size) ==
        ERROR_SUCCESS) {
      // Cuts at the first null, which drops the terminator and any padding included in the stored
      // size.
      text.resize(wcsnlen(text.c_str(), text.size()));
      if (!text.empty()) out = text;
    }
  }
  RegCloseKey(key);
  return out;
}

std::optional<std::wstring> environment_folder() {
  // With no buffer the call returns the needed size including the terminator, or 0 when the
  // variable is unset. The second call returns the length without it, so a variable set to an
  // empty string ends up empty and counts as unset.
  DWORD n = GetEnvironmentVariableW(kFolderVariable, nullptr, 0);
  if (n == 0) return std::nullopt;
  std::wstring text(n, L'\0');
  n = GetEnvironmentVariableW(kFolderVariable, text.data(), n);
  text.resize(n);
  if (text.empty()) return std::nullopt;
  return text;
}

std::wstring trim_slashes(std::wstring folder) {
  while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
  return folder;
}

bool is_file(const std::wstring& path) {
  const DWORD attrs = GetFileAttributesW(path.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY);
}

std::string version_text(const RuntimeVersion& v) {
  return std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) + "." + std::to_string(v[3]);
}

Result<RuntimeChoice> with_dll(std::wstring folder, int type, std::string where) {
  RuntimeChoice choice{folder, folder + L"\\" + kClientDll, type, std::move(where)};
  if (!is_file(choice.client_dll))
    return Error("The WebView2 Runtime at " + narrow(folder) + " (" + choice.where + ") has no " + narrow(kClientDll));
  return choice;
}

Result<RuntimeChoice> installed(const std::wstring& value, std::string where) {
  const std::wstring folder = trim_slashes(value);
  const auto slash = folder.find_last_of(L"\\/");
  const std::wstring last = slash == std::wstring::npos ? folder : folder.substr(slash + 1);
  auto version = parse_runtime_version(last);
  if (!version.ok())
    return Error("The WebView2 Runtime folder " + narrow(folder) + " (" + where + ") does not end in a version");
  if (*version < kMinimumRuntime)
    return Error("The WebView2 Runtime " + version_text(*version) + " (" + where + ") is older than the " +
                 version_text(kMinimumRuntime) + " this program needs");
  return with_dll(folder, 0, std::move(where));
}

} // namespace

Result<RuntimeVersion> parse_runtime_version(const std::wstring& text) {
  RuntimeVersion v{};
  size_t part = 0, digits = 0;
  unsigned long long value = 0;
  // Runs one past the end with an implied '.', so the last part is stored by the same branch as
  // the others.
  for (size_t i = 0; i <= text.size(); ++i) {
    const wchar_t c = i < text.size() ? text[i] : L'.';
    if (c >= L'0' && c <= L'9') {
      value = value * 10 + static_cast<unsigned>(c - L'0');
      // Capping each part at 9 digits keeps the value below 10^9, which fits in unsigned.
      if (++digits > 9) return Error("version part too long");
      continue;
    }
    // Rejects any other character, an empty part such as in "1..2.3", and a fifth part.
    if (c != L'.' || digits == 0 || part == v.size()) return Error("not a version: " + narrow(text));
    v[part++] = static_cast<unsigned>(value);
    value = 0;
    digits = 0;
  }
  // Fewer than four parts, such as "1.2.3", fail here.
  if (part != v.size()) return Error("not a version: " + narrow(text));
  return v;
}

Result<RuntimeChoice> locate_runtime(const RuntimeKeys& keys) {
  if (auto folder = environment_folder())
    return with_dll(trim_slashes(*folder), 1, "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER");
  struct Place {
    HKEY root;
    const std::wstring& subkey;
    REGSAM view;
    const char* name;
  };
  const Place places[] = {{keys.machine_root, keys.machine_subkey, keys.machine_view, "per-machine"},
                          {keys.user_root, keys.user_subkey, 0, "per-user"}};
  std::optional<Error> first_error;
  for (const Place& p : places) {
    auto value = read_value(p.root, p.subkey, p.view);
    if (!value) continue;
    auto choice = installed(*value, p.name);
    if (choice.ok()) return choice;
    // Only the first failing place's error is kept, and a later acceptable place still wins over
    // it.
    if (!first_error) first_error = choice.error();
  }
  if (first_error) return *first_error;
  return Error("The Microsoft Edge WebView2 Runtime is not installed (no EBWebView value under EdgeUpdate's "
               "ClientState key, per machine or per user)");
}

} // namespace vl::wv2
