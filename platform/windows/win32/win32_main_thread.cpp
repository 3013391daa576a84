#include "platform/windows/win32/win32_main_thread.h"

#include <algorithm>
#include <string>
#include <utility>

namespace vl::win32 {

namespace {

constexpr UINT kRunQueued = WM_APP + 1;
constexpr wchar_t kClass[] = L"VeltrikDispatch";

} // namespace

Result<std::unique_ptr<Win32MainThread>> Win32MainThread::create() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &Win32MainThread::proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = kClass;
  if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    return Error("cannot register the dispatch window class (error " + std::to_string(GetLastError()) + ")");
  std::unique_ptr<Win32MainThread> self(new Win32MainThread());
  self->thread_id_ = GetCurrentThreadId();
  self->hwnd_ = CreateWindowExW(0, kClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
  if (!self->hwnd_) return Error("cannot make the dispatch window (error " + std::to_string(GetLastError()) + ")");
  SetWindowLongPtrW(self->hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self.get()));
  return self;
}

Win32MainThread::~Win32MainThread() {
  close();
  if (hwnd_) DestroyWindow(hwnd_);
}

void Win32MainThread::close() {
  std::lock_guard lock(m_);
  closed_ = true;
}

Status Win32MainThread::post(std::function<void()> task) {
  std::lock_guard lock(m_);
  if (closed_) return Error("the event loop has ended");
  queue_.push_back(std::move(task));
  // One message per batch: the window's queue holds a bounded number of messages.
  if (queue_.size() == 1 && !PostMessageW(hwnd_, kRunQueued, 0, 0)) {
    queue_.pop_back();
    return Error("cannot post to the UI thread (error " + std::to_string(GetLastError()) + ")");
  }
  return {};
}

Status Win32MainThread::post_after(std::chrono::milliseconds delay, std::function<void()> task) {
  // A timer belongs to the thread of its window: it is started there.
  if (is_ui_thread()) {
    if (std::lock_guard lock(m_); closed_) return Error("the event loop has ended");
    start_timer(delay, std::move(task));
    return {};
  }
  return post([this, delay, task = std::move(task)]() mutable { start_timer(delay, std::move(task)); });
}

void Win32MainThread::start_timer(std::chrono::milliseconds delay, std::function<void()> task) {
  const UINT_PTR id = next_timer_++;
  const auto ms = static_cast<UINT>(std::clamp<long long>(delay.count(), USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM));
  if (SetTimer(hwnd_, id, ms, nullptr)) timers_.emplace(id, std::move(task));
}

void Win32MainThread::run_queued() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(m_);
    batch.swap(queue_);
  }
  for (auto& task : batch) task();
}

void Win32MainThread::run_timer(UINT_PTR id) {
  KillTimer(hwnd_, id);
  auto it = timers_.find(id);
  if (it == timers_.end()) return;
  auto task = std::move(it->second);
  timers_.erase(it);
  task();
}

LRESULT CALLBACK Win32MainThread::proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* self = reinterpret_cast<Win32MainThread*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self && msg == kRunQueued) {
    self->run_queued();
    return 0;
  }
  if (self && msg == WM_TIMER) {
    self->run_timer(wp);
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

int Win32EventLoop::run() {
  MSG msg;
  int code = 0;
  for (;;) {
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0) {
      code = static_cast<int>(msg.wParam);
      break;
    }
    if (got == -1) {
      code = 1;
      break;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
    if (exit_asked_) {
      code = exit_code_;
      // The WM_QUIT of the request may still wait in the queue: it must not end a later loop.
      MSG quit;
      PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
      break;
    }
  }
  main_.close();
  return code;
}

bool Win32EventLoop::request_exit(int code) {
  // WM_QUIT belongs to the UI thread's queue: it is asked for there. An open menu (the
  // tray's) runs a loop of its own inside a dispatch: it is closed, and the flag ends this
  // loop when that dispatch returns, whoever took the WM_QUIT.
  return main_
      .post([this, code] {
        exit_code_ = code;
        exit_asked_ = true;
        EndMenu();
        PostQuitMessage(code);
      })
      .ok();
}

} // namespace vl::win32
