#include "platform/windows/app/session_watch.h"

#include <atomic>
#include <utility>

namespace vl::win {

namespace {
// The console's handler is a plain function: it finds the one watch here.
std::atomic<SessionWatch*> g_watch{nullptr};
// Within the five seconds Windows gives a console's processes, above the quit's own bound.
constexpr DWORD kConsoleCloseWaitMs = 4000;
} // namespace

SessionWatch::SessionWatch(Handlers handlers, std::function<bool(std::function<void()>)> post)
    : handlers_(std::move(handlers)), post_(std::move(post)) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &SessionWatch::proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = kSessionWindowClass;
  RegisterClassExW(&wc); // fails harmlessly when already registered
  hwnd_ = CreateWindowExW(WS_EX_TOOLWINDOW, kSessionWindowClass, L"Veltrik", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                          wc.hInstance, nullptr);
  if (hwnd_) SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  g_watch = this;
  SetConsoleCtrlHandler(&SessionWatch::on_console, TRUE);
}

SessionWatch::~SessionWatch() {
  SetConsoleCtrlHandler(&SessionWatch::on_console, FALSE);
  g_watch = nullptr;
  if (hwnd_) DestroyWindow(hwnd_);
}

BOOL WINAPI SessionWatch::on_console(DWORD event) {
  SessionWatch* self = g_watch.load();
  if (!self) return FALSE;
  switch (event) {
  case CTRL_C_EVENT:
  case CTRL_BREAK_EVENT: return TRUE; // handled: the default would end the process
  case CTRL_CLOSE_EVENT:
    // The system ends the process when this returns: the quit gets the time it may take.
    if (self->post_(self->handlers_.quit)) Sleep(kConsoleCloseWaitMs);
    return TRUE;
  default: return FALSE; // logoff and shutdown come to the window
  }
}

LRESULT CALLBACK SessionWatch::proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* self = reinterpret_cast<SessionWatch*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!self) return DefWindowProcW(hwnd, msg, wp, lp);
  switch (msg) {
  case WM_QUERYENDSESSION: return TRUE; // nothing to save
  case WM_ENDSESSION:
    if (wp) self->handlers_.session_ends();
    return 0;
  case WM_CLOSE: self->handlers_.quit(); return 0;
  default: return DefWindowProcW(hwnd, msg, wp, lp);
  }
}

} // namespace vl::win
