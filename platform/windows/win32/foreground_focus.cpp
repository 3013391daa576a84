// The Win32 side of ForegroundFocusProbe.
#include <windows.h>

#include "platform/windows/win32/windows_chords.h"

namespace vl::win {
namespace {

std::string narrow(const wchar_t* s, int length) {
  if (length <= 0) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, s, length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, s, length, out.data(), n, nullptr, nullptr);
  return out;
}

std::string image_path_of(HWND window) {
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!process) return {};
  wchar_t path[MAX_PATH * 2];
  DWORD size = static_cast<DWORD>(std::size(path));
  std::string out;
  if (QueryFullProcessImageNameW(process, 0, path, &size)) out = narrow(path, static_cast<int>(size));
  CloseHandle(process);
  return out;
}

} // namespace

Result<FocusedWindow> ForegroundFocusProbe::focused() {
  HWND window = GetForegroundWindow();
  if (!window) return Error("no window has the focus");
  wchar_t klass[256];
  const int n = GetClassNameW(window, klass, static_cast<int>(std::size(klass)));
  return focused_window_of(reinterpret_cast<uintptr_t>(window), image_path_of(window), narrow(klass, n));
}

} // namespace vl::win
