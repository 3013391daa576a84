#pragma once
// The one dispatch on Windows: a message-only window on the UI thread runs what other threads
// post, and the UI thread's message loop.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "common/ports.h"
#include "core/shell_ports.h"

namespace vl::win32 {

class Win32MainThread final : public MainThread {
public:
  // Call on the thread that will run the loop: it becomes the UI thread.
  static Result<std::unique_ptr<Win32MainThread>> create();
  ~Win32MainThread() override;
  Win32MainThread(const Win32MainThread&) = delete;
  Win32MainThread& operator=(const Win32MainThread&) = delete;

  Status post(std::function<void()> task) override;
  Status post_after(std::chrono::milliseconds delay, std::function<void()> task) override;
  bool is_ui_thread() const override { return GetCurrentThreadId() == thread_id_; }
  // After this, posting fails: nothing queued would run.
  void close();

private:
  Win32MainThread() = default;
  static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  void run_queued();
  void run_timer(UINT_PTR id);
  void start_timer(std::chrono::milliseconds delay, std::function<void()> task);

  HWND hwnd_ = nullptr;
  DWORD thread_id_ = 0;
  std::mutex m_;
  bool closed_ = false;                              // guarded by m_
  std::deque<std::function<void()>> queue_;          // guarded by m_
  std::map<UINT_PTR, std::function<void()>> timers_; // UI thread only
  UINT_PTR next_timer_ = 1;                          // UI thread only
};

// GetMessage until an exit is requested; then the dispatch is closed.
class Win32EventLoop final : public EventLoop {
public:
  explicit Win32EventLoop(Win32MainThread& main) : main_(main) {}
  int run() override;
  // From any thread: the loop ends with `code`. False when the loop is no longer there.
  bool request_exit(int code);

private:
  Win32MainThread& main_;
  // Set on the UI thread by an exit request: a menu's own loop may take the WM_QUIT.
  std::atomic<bool> exit_asked_{false};
  std::atomic<int> exit_code_{0};
};

} // namespace vl::win32
