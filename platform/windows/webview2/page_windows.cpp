// The two page windows: the settings window, and the pill that never takes the focus.
#include <shellscalingapi.h>

#include <algorithm>
#include <string>

#include "common/config.h"
#include "platform/windows/webview2/page_view.h"
#include "platform/windows/wide_text.h"

namespace vl::wv2 {

namespace {

// The one class for both page windows; page_proc tells them apart through the View's label.
constexpr const wchar_t* kClassName = L"VeltrikWebView2Page";
// Inner sizes in logical pixels.
constexpr int kSettingsWidth = 880, kSettingsHeight = 640;
// Enforced through WM_GETMINMAXINFO for the settings window only.
constexpr int kSettingsMinWidth = 720, kSettingsMinHeight = 520;
constexpr int kPillWidth = 420, kPillHeight = 56;

constexpr DWORD kSettingsStyle = WS_OVERLAPPEDWINDOW;
// The pill has no frame, so its outer size is its page size.
constexpr DWORD kPillStyle = WS_POPUP;
// No activation on click, no taskbar button, and above normal windows.
constexpr DWORD kPillExStyle = WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW | WS_EX_TOPMOST;

// Null before create_page_window stores the View and after the host's destructor clears it.
WebView2PageHost::View* view_of(HWND hwnd) {
  return reinterpret_cast<WebView2PageHost::View*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
}

UINT dpi_of(HWND hwnd) {
  // Falls back to 96 when there is no window or GetDpiForWindow returns 0.
  const UINT dpi = hwnd ? GetDpiForWindow(hwnd) : 0;
  return dpi ? dpi : 96;
}

// Outer size for a logical inner size at the window's DPI.
SIZE outer_size(HWND hwnd, int width, int height, DWORD style, DWORD ex_style) {
  const UINT dpi = dpi_of(hwnd);
  // At 144 DPI, 880x640 becomes 1320x960 before the frame is added.
  RECT r{0, 0, MulDiv(width, static_cast<int>(dpi), 96), MulDiv(height, static_cast<int>(dpi), 96)};
  AdjustWindowRectExForDpi(&r, style, FALSE, ex_style, dpi);
  return {r.right - r.left, r.bottom - r.top};
}

LRESULT CALLBACK page_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  WebView2PageHost::View* v = view_of(hwnd);
  // Without a View, such as during CreateWindowExW, the window behaves like the settings window.
  const bool pill = v && v->label == WindowLabel::Progress;
  switch (msg) {
  case WM_CLOSE:
    // Closing hides: the page keeps its state until it is shown again.
    ShowWindow(hwnd, SW_HIDE);
    return 0;
  case WM_SIZE:
    if (v) fit_web_view(*v);
    return 0;
  case WM_MOUSEACTIVATE:
    // Clicking the pill never activates it, so the focus stays in the user's window.
    if (pill) return MA_NOACTIVATE;
    break;
  case WM_ERASEBKGND:
    if (pill) return 1; // the page draws everything; no brush behind its clear pixels
    break;
  case WM_GETMINMAXINFO:
    if (v && !pill) {
      // An ex-style of 0 matches the settings window's creation.
      const SIZE min = outer_size(hwnd, kSettingsMinWidth, kSettingsMinHeight, kSettingsStyle, 0);
      auto* info = reinterpret_cast<MINMAXINFO*>(lp);
      info->ptMinTrackSize = {min.cx, min.cy};
      return 0;
    }
    break;
  case WM_DPICHANGED: {
    const auto* suggested = reinterpret_cast<const RECT*>(lp);
    // Takes the rectangle the system proposes for the new DPI; the resulting WM_SIZE refits the
    // web view.
    SetWindowPos(hwnd, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                 suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
    return 0;
  }
  default: break;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

void register_class() {
  // Registers once per process; a class already registered also counts. A failure leaves `done`
  // false, so the next call tries again.
  static bool done = false;
  if (done) return;
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = page_proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512)); // IDC_ARROW
  wc.lpszClassName = kClassName;
  done = RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

} // namespace

double window_scale(HWND hwnd) { return dpi_of(hwnd) / 96.0; }

HWND create_page_window(WebView2PageHost::View& v) {
  register_class();
  const bool pill = v.label == WindowLabel::Progress;
  const std::wstring title = win::to_wide(pill ? std::string(kAppName) + " Progress" : std::string(kAppName));
  const DWORD style = pill ? kPillStyle : kSettingsStyle;
  const DWORD ex_style = pill ? kPillExStyle : 0;
  // There is no WS_VISIBLE, so both windows start hidden until shown.
  HWND hwnd = CreateWindowExW(ex_style, kClassName, title.c_str(), style, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                              CW_USEDEFAULT, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (!hwnd) return nullptr;
  // The View is stored before resizing, so WM_SIZE and WM_GETMINMAXINFO from SetWindowPos find it.
  // fit_web_view returns early while there is no controller.
  SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&v));
  const SIZE size = pill ? outer_size(hwnd, kPillWidth, kPillHeight, style, ex_style)
                         : outer_size(hwnd, kSettingsWidth, kSettingsHeight, style, ex_style);
  SetWindowPos(hwnd, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  return hwnd;
}

void move_page_window(WebView2PageHost::View& v, int x, int y) {
  // The page's numbers are logical pixels of the cursor's monitor (get_cursor_screen_bounds).
  POINT cursor{};
  // Uses the cursor's monitor, or the window's when the cursor cannot be read.
  HMONITOR monitor = GetCursorPos(&cursor) ? MonitorFromPoint(cursor, MONITOR_DEFAULTTONEAREST)
                                           : MonitorFromWindow(v.hwnd, MONITOR_DEFAULTTONEAREST);
  UINT dpi_x = 0, dpi_y = 0;
  // Uses the monitor's effective DPI, or the window's when that is unavailable.
  const double scale = monitor && SUCCEEDED(GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &dpi_x, &dpi_y)) && dpi_x
                           ? dpi_x / 96.0
                           : window_scale(v.hwnd);
  // For example, x = 100 at 120 DPI gives 125 physical pixels.
  LONG px = static_cast<LONG>(x * scale), py = static_cast<LONG>(y * scale);
  MONITORINFO info{};
  info.cbSize = sizeof info;
  RECT r{};
  GetWindowRect(v.hwnd, &r);
  // Only the pill is clamped to stay whole on the monitor. `max` keeps the upper bound at least
  // the lower one when the window is wider than the monitor, as std::clamp requires.
  if (v.label == WindowLabel::Progress && monitor && GetMonitorInfoW(monitor, &info)) {
    const RECT& m = info.rcMonitor;
    px = std::clamp(px, m.left, std::max(m.left, m.right - (r.right - r.left)));
    py = std::clamp(py, m.top, std::max(m.top, m.bottom - (r.bottom - r.top)));
  }
  SetWindowPos(v.hwnd, nullptr, px, py, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void fit_web_view(WebView2PageHost::View& v) {
  if (!v.controller || !v.hwnd) return;
  RECT client{};
  GetClientRect(v.hwnd, &client);
  // The web view fills the client area; this runs from attach and on every WM_SIZE.
  v.controller->put_Bounds(client);
}

} // namespace vl::wv2
