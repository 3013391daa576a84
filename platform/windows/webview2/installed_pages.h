#pragma once
// The page host on the installed runtime, and what the program says when there is none: the
// program still runs (hotkey, tray, notifications) without its two pages.
#include <windows.h>

#include <memory>
#include <string>

#include "common/error.h"
#include "common/ports.h"
#include "platform/windows/webview2/page_host.h"

namespace vl::wv2 {

// Finds the runtime, picks the user data folder and starts the host; every failure is an error.
Result<std::unique_ptr<WebView2PageHost>> start_installed_page_host(MainThread& main);

// The one standard-error line when the pages cannot be had.
std::string missing_runtime_line(const Error& why);

// What Settings… shows without the runtime: what is missing and where it comes from.
std::wstring missing_runtime_message();
void explain_missing_runtime(HWND owner);

} // namespace vl::wv2
