// The Win32 side of ForegroundFocusProbe.
#include <windows.h>

#include "platform/windows/wide_text.h"
#include "platform/windows/win32/windows_chords.h"

namespace vl::win {
namespace {

// Gives the full image path of the window's process, or empty when the process cannot be opened or
// queried. size goes in as the buffer's length and comes back as the path's length without the
// terminator.
std::string image_path_of(HWND window) {
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!process) return {};
  wchar_t path[MAX_PATH * 2];
  DWORD size = static_cast<DWORD>(std::size(path));
  std::string out;
  if (QueryFullProcessImageNameW(process, 0, path, &size)) out = to_utf8_lossy(path, size);
  CloseHandle(process);
  return out;
}

} // namespace

Result<FocusedWindow> ForegroundFocusProbe::focused() {
  HWND window = GetForegroundWindow();
  if (!window) return Error("no window has the focus");
  wchar_t klass[256];
  // A failed GetClassNameW returns 0, which gives an empty class name.
  const int n = GetClassNameW(window, klass, static_cast<int>(std::size(klass)));
  return focused_window_of(reinterpret_cast<uintptr_t>(window), image_path_of(window),
                           to_utf8_lossy(klass, n > 0 ? static_cast<size_t>(n) : 0));
}

} // namespace vl::win
