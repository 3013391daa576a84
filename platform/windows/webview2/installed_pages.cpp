/*
 * Starts the page host on the installed WebView2 runtime by finding the runtime, then the user
 * data folder, then starting the host; it stops at the first error. It also builds the two ways of
 * telling the user the runtime is missing: a diagnostic line with the reason, and a message box.
 */
#include "platform/windows/webview2/installed_pages.h"

#include "common/config.h"
#include "platform/windows/wide_text.h"

namespace vl::wv2 {

Result<std::unique_ptr<WebView2PageHost>> start_installed_page_host(MainThread& main) {
  auto runtime = locate_runtime();
  // The runtime's error is passed on as it is, without wrapping.
  if (!runtime.ok()) return runtime.error();
  auto folder = default_user_data_folder();
  if (!folder.ok()) return folder.error();
  return WebView2PageHost::start(main, *runtime, *folder);
}

std::string missing_runtime_line(const Error& why) {
  return "[webview2] no settings window or progress pill: " + why.message();
}

std::wstring missing_runtime_message() {
  return win::to_wide(std::string(kAppName)) +
         L"'s settings window needs the Microsoft Edge WebView2 Runtime, which is not installed on this "
         L"computer.\n\nWindows 11 includes it, and on Windows 10 it comes with Microsoft Edge. It can also be "
         L"installed from Microsoft: https://developer.microsoft.com/microsoft-edge/webview2/ "
         L"(Evergreen Bootstrapper).";
}

void explain_missing_runtime(HWND owner) {
  // Using the application name as the caption and MB_SETFOREGROUND keeps the box above other
  // windows even when no window is open.
  MessageBoxW(owner, missing_runtime_message().c_str(), win::to_wide(std::string(kAppName)).c_str(),
              MB_OK | MB_ICONINFORMATION | MB_SETFOREGROUND);
}

} // namespace vl::wv2
