/*
 * Shows the missing-runtime notice in a message box on a thread of its own. The thread's id is
 * kept while the box is open, so a second call raises the box's windows instead of opening
 * another.
 */
#include "platform/windows/app/settings_notice.h"

#include "platform/windows/webview2/installed_pages.h"
#include "platform/windows/wide_text.h"

namespace vl::win {

namespace {

BOOL CALLBACK raise(HWND hwnd, LPARAM) {
  if (IsWindowVisible(hwnd)) SetForegroundWindow(hwnd);
  return TRUE;
}

} // namespace

void SettingsNotice::show() {
  if (const DWORD open = thread_.load()) {
    EnumThreadWindows(open, &raise, 0);
    return;
  }
  DWORD id = 0;
  // The thread is created suspended so that `thread_` holds its id before `run` can clear it when
  // the box closes.
  HANDLE thread = CreateThread(nullptr, 0, &SettingsNotice::run, this, CREATE_SUSPENDED, &id);
  if (!thread) return; // as a window that cannot be shown: ignored
  thread_ = id;
  ResumeThread(thread);
  CloseHandle(thread);
}

DWORD WINAPI SettingsNotice::run(void* self) {
  const std::wstring title = to_wide(kSettingsNoticeTitle);
  const std::wstring text = wv2::missing_runtime_message() + L"\n\n" + to_wide(kSettingsNotice);
  MessageBoxW(nullptr, text.c_str(), title.c_str(), MB_OK | MB_ICONINFORMATION | MB_SETFOREGROUND);
  static_cast<SettingsNotice*>(self)->thread_ = 0;
  return 0;
}

} // namespace vl::win
