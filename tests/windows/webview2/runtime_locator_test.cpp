// The runtime's locator against real registry keys and folders of the test's own.
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/windows/webview2/runtime_locator.h"

using namespace vl::wv2;

namespace {

// Gives each process its own scratch root, so runs with different process IDs never share folders.
// GetTempPathW's result already ends in a backslash, so the name is appended directly.
std::wstring temp_root() {
  wchar_t buf[MAX_PATH];
  GetTempPathW(MAX_PATH, buf);
  return std::wstring(buf) + L"vl-wv2-locator-" + std::to_wstring(GetCurrentProcessId());
}

// CreateDirectoryW makes only one level, so each ancestor is created in turn and then `path`
// itself. The search starts at index 3 to pass the drive's backslash: for C:\a\b it creates C:\a,
// then C:\a\b. Calls for folders that already exist simply fail, and that is ignored.
void make_dirs(const std::wstring& path) {
  for (size_t i = path.find(L'\\', 3); i != std::wstring::npos; i = path.find(L'\\', i + 1))
    CreateDirectoryW(path.substr(0, i).c_str(), nullptr);
  CreateDirectoryW(path.c_str(), nullptr);
}

// A runtime folder; with the client DLL (an empty file: the locator only looks for it).
std::wstring runtime(const std::wstring& root, const std::wstring& name, bool with_dll) {
  // The last component of `name` is what the cases rely on as the version text; for example
  // b\current stands for the unparsable case.
  const std::wstring folder = root + L"\\" + name;
  make_dirs(folder + L"\\EBWebView\\x64");
  if (with_dll) {
    HANDLE f = CreateFileW((folder + L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll").c_str(), GENERIC_WRITE, 0,
                           nullptr, CREATE_ALWAYS, 0, nullptr);
    CloseHandle(f);
  }
  return folder;
}

// Deletes the subkey first so that a value from the previous case cannot leak into the next. With
// no value the key stays absent, which is how a case says there is no install there. The size
// counts the terminating null: 14 characters give (14 + 1) * 2 = 30 bytes.
void set_value(const std::wstring& subkey, const std::optional<std::wstring>& value) {
  RegDeleteKeyW(HKEY_CURRENT_USER, subkey.c_str());
  if (!value) return;
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, subkey.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegSetValueExW(key, L"EBWebView", 0, REG_SZ, reinterpret_cast<const BYTE*>(value->c_str()),
                 static_cast<DWORD>((value->size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
}

struct Folders {
  std::wstring machine, user, old, bad, no_dll, fixed, fixed_no_dll;
};

// Folders are named by pointer to member, so the table can be written before the folders' real
// paths exist. `type` is the runtime_type expected only when a folder is chosen.
struct Case {
  const char* name;
  std::wstring Folders::*machine; // nullptr: no value
  std::wstring Folders::*user;
  std::wstring Folders::*env;
  std::wstring Folders::*chosen; // nullptr: an error is expected
  int type;
  const char* error; // part of the expected error text
};

} // namespace

TEST(RuntimeLocator, RegistryAndEnvironmentTable) {
  const std::wstring root = temp_root();
  Folders f{runtime(root, L"m\\120.0.2210.91", true),  runtime(root, L"u\\119.0.2151.58", true),
            runtime(root, L"o\\88.0.705.81", true),    runtime(root, L"b\\current", true),
            runtime(root, L"n\\120.0.2210.91", false), runtime(root, L"fixed", true),
            runtime(root, L"fixed-empty", false)};
  // Both keys sit under a per-process subkey of HKEY_CURRENT_USER, and the machine root points
  // there as well, so the test needs no administrator rights and never reads a real install.
  const std::wstring base = L"Software\\VeltrikTest\\webview2-" + std::to_wstring(GetCurrentProcessId());
  RuntimeKeys keys;
  keys.machine_root = HKEY_CURRENT_USER;
  keys.machine_view = 0;
  keys.machine_subkey = base + L"\\machine";
  keys.user_subkey = base + L"\\user";

  using F = Folders;
  const Case cases[] = {
      {"per-user key alone", nullptr, &F::user, nullptr, &F::user, 0, nullptr},
      {"per-machine key first", &F::machine, &F::user, nullptr, &F::machine, 0, nullptr},
      {"environment override wins", &F::machine, &F::user, &F::fixed, &F::fixed, 1, nullptr},
      {"environment folder without the DLL", &F::machine, nullptr, &F::fixed_no_dll, nullptr, 0, "has no EBWebView"},
      {"older than the minimum", &F::old, nullptr, nullptr, nullptr, 0, "is older than the 89.0.774.44"},
      {"older per machine, usable per user", &F::old, &F::user, nullptr, &F::user, 0, nullptr},
      {"unparsable version", nullptr, &F::bad, nullptr, nullptr, 0, "does not end in a version"},
      {"missing DLL", nullptr, &F::no_dll, nullptr, nullptr, 0, "has no EBWebView\\x64\\EmbeddedBrowserWebView.dll"},
      {"no key at all", nullptr, nullptr, nullptr, nullptr, 0, "WebView2 Runtime is not installed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_value(keys.machine_subkey, c.machine ? std::optional(f.*c.machine) : std::nullopt);
    // The per-user value gets a trailing backslash but the expected folder has none, so the
    // successful cases also check that the locator drops it.
    set_value(keys.user_subkey, c.user ? std::optional(f.*c.user + L"\\") : std::nullopt);
    // A null value removes the variable, so rows without `env` run with no override at all.
    SetEnvironmentVariableW(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", c.env ? (f.*c.env).c_str() : nullptr);
    auto got = locate_runtime(keys);
    if (c.chosen) {
      ASSERT_TRUE(got.ok()) << got.error().message();
      EXPECT_EQ(got->folder, f.*c.chosen);
      EXPECT_EQ(got->client_dll, f.*c.chosen + L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll");
      EXPECT_EQ(got->runtime_type, c.type);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_NE(got.error().message().find(c.error), std::string::npos) << got.error().message();
    }
  }
  // Clears the override and deletes the whole per-process tree with both subkeys, so nothing
  // outlives the test.
  SetEnvironmentVariableW(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", nullptr);
  RegDeleteTreeW(HKEY_CURRENT_USER, base.c_str());
}

TEST(RuntimeLocator, VersionText) {
  EXPECT_EQ(parse_runtime_version(L"120.0.2210.91").value(), (RuntimeVersion{120, 0, 2210, 91}));
  // The rejected texts cover an empty string, too few or too many parts, an empty part, a
  // non-digit, a prefix, and a part too large for a component.
  for (const wchar_t* bad : {L"", L"120", L"120.0.2210", L"120.0.2210.91.1", L"120..2210.91", L"120.0.2210.x",
                             L"v120.0.2210.91", L"1234567890.0.0.0"})
    EXPECT_FALSE(parse_runtime_version(bad).ok());
  // Versions compare part by part and the first part that differs decides, so 89 ranks below 100
  // whatever 774 and 44 are.
  EXPECT_TRUE((RuntimeVersion{89, 0, 774, 44} < RuntimeVersion{100, 0, 0, 0}));
  // A third part of 705 already ranks below the minimum, whatever the fourth part holds.
  EXPECT_TRUE((RuntimeVersion{89, 0, 705, 99} < kMinimumRuntime));
}
