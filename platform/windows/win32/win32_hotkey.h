#pragma once
// Global hotkeys on Windows: RegisterHotKey on a message-only window of the UI thread. The
// press comes as WM_HOTKEY; the release is seen by watching the binding's keys.
#include <windows.h>

#include <vector>

#include "hotkey/ports.h"

namespace vl::win32 {

// Create, use and destroy on the UI thread; the handler is called there.
class Win32HotkeyService final : public HotkeyService {
public:
  Win32HotkeyService();
  ~Win32HotkeyService() override;
  Win32HotkeyService(const Win32HotkeyService&) = delete;
  Win32HotkeyService& operator=(const Win32HotkeyService&) = delete;

  Status register_hotkey(const ParsedBinding& binding, HotkeyHandler handler) override;
  Status unregister_hotkey(const ParsedBinding& binding) override;

private:
  struct Hotkey {
    int id = 0;
    ParsedBinding binding;
    unsigned vk = 0;
    HotkeyHandler handler;
    bool down = false;
  };
  static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  void on_hotkey(int id);
  void poll_release();

  HWND hwnd_ = nullptr;
  std::vector<Hotkey> hotkeys_;
  int next_id_ = 1;
  bool polling_ = false;
};

} // namespace vl::win32
