#pragma once
// Finds the installed WebView2 Runtime as the SDK's loader does: the stable channel's
// EBWebView value of EdgeUpdate's ClientState key, or the folder the user names in
// WEBVIEW2_BROWSER_EXECUTABLE_FOLDER.
#include <windows.h>

#include <array>
#include <string>

#include "common/error.h"

namespace vl::wv2 {

// Where the EBWebView value is looked for. Tests point both places at keys of their own.
struct RuntimeKeys {
  HKEY machine_root = HKEY_LOCAL_MACHINE;
  REGSAM machine_view = KEY_WOW64_32KEY; // EdgeUpdate writes through the 32-bit view
  std::wstring machine_subkey = kClientStateKey;
  HKEY user_root = HKEY_CURRENT_USER;
  std::wstring user_subkey = kClientStateKey;

  static constexpr const wchar_t* kClientStateKey =
      L"Software\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
};

using RuntimeVersion = std::array<unsigned, 4>;
// DefaultBackgroundColor (ICoreWebView2Controller2) arrived with this runtime.
inline constexpr RuntimeVersion kMinimumRuntime{89, 0, 774, 44};

struct RuntimeChoice {
  std::wstring folder;     // the runtime's folder
  std::wstring client_dll; // <folder>\EBWebView\x64\EmbeddedBrowserWebView.dll
  int runtime_type = 0;    // 0 installed, 1 named by the environment variable
  std::string where;       // which place chose it, for diagnostics
};

// "a.b.c.d" with four decimal parts; nothing else.
Result<RuntimeVersion> parse_runtime_version(const std::wstring& text);

// The environment variable decides alone when set; otherwise the per-machine value, then
// the per-user one (the order the SDK documents). The first acceptable place wins; when none
// is, the error of the first place that had a value, or "not installed".
Result<RuntimeChoice> locate_runtime(const RuntimeKeys& keys = {});

} // namespace vl::wv2
