#pragma once
// What the desktop tests share: serving this thread's windows while waiting, and input.
#include <windows.h>

#include <functional>

namespace vl::win32 {

// Serves this thread's windows until `ready` holds; false after 20 s.
inline bool pump_until(const std::function<bool()>& ready) {
  const DWORD until = GetTickCount() + 20000;
  while (!ready()) {
    if (GetTickCount() > until) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  return true;
}

// A click where the pointer is seen to be: each button event also carries the position.
inline bool click(int x, int y, bool right) {
  SetCursorPos(x, y);
  if (!pump_until([&] {
        POINT p{};
        return GetCursorPos(&p) && p.x == x && p.y == y;
      }))
    return false;
  const LONG ax = MulDiv(x, 65535, GetSystemMetrics(SM_CXSCREEN) - 1);
  const LONG ay = MulDiv(y, 65535, GetSystemMetrics(SM_CYSCREEN) - 1);
  INPUT in[2] = {};
  for (INPUT& i : in) {
    i.type = INPUT_MOUSE;
    i.mi.dx = ax;
    i.mi.dy = ay;
  }
  in[0].mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | (right ? MOUSEEVENTF_RIGHTDOWN : MOUSEEVENTF_LEFTDOWN);
  in[1].mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | (right ? MOUSEEVENTF_RIGHTUP : MOUSEEVENTF_LEFTUP);
  return SendInput(2, in, sizeof(INPUT)) == 2;
}

} // namespace vl::win32
