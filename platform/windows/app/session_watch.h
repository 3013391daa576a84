#pragma once
// How Windows asks a program without a main window to end: the session ending (logoff,
// shutdown), WM_CLOSE from an installer or a task tool, and the console it was started from
// closing. A hidden top-level window receives the first two (message-only windows do not).
// Ctrl+C in that console is not for us: the shell has its prompt back and the keys are the
// user's next command's.
#include <windows.h>

#include <functional>

namespace vl::win {

class SessionWatch {
public:
  struct Handlers {
    // WM_CLOSE, the console closing: on the UI thread, like the tray's Quit.
    std::function<void()> quit;
    // The session is ending: the process is ended after this returns. UI thread.
    std::function<void()> session_ends;
  };
  // On the UI thread; `post` queues work on it (the console's handler runs on a thread of its own).
  SessionWatch(Handlers handlers, std::function<bool(std::function<void()>)> post);
  ~SessionWatch();
  SessionWatch(const SessionWatch&) = delete;
  SessionWatch& operator=(const SessionWatch&) = delete;

private:
  static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  static BOOL WINAPI on_console(DWORD event);

  Handlers handlers_;
  std::function<bool(std::function<void()>)> post_;
  HWND hwnd_ = nullptr;
};

// The window's class: `FindWindowW(kSessionWindowClass, nullptr)` finds a running Veltrik.
inline constexpr wchar_t kSessionWindowClass[] = L"app.veltrik.desktop.client.session";

} // namespace vl::win
