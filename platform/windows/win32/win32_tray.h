#pragma once
// The tray icon on Windows: Shell_NotifyIcon (version 4) owned by a hidden top-level window
// (message-only windows miss the shell's "TaskbarCreated" broadcast), its menu through
// TrackPopupMenu, and notifications as the icon's balloons.
#include <windows.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "common/ports.h"
#include "core/shell_ports.h"

namespace vl::win32 {

// The core's menu model as a popup menu; item command ids are positions in `ids` plus one.
HMENU make_popup_menu(const std::vector<TrayMenuItem>& items, std::vector<std::string>& ids);

class Win32TrayIcon final : public TrayIcon {
public:
  Win32TrayIcon(std::vector<TrayMenuItem> menu, TrayHandlers handlers);
  ~Win32TrayIcon() override;
  Win32TrayIcon(const Win32TrayIcon&) = delete;
  Win32TrayIcon& operator=(const Win32TrayIcon&) = delete;

  Status start() override;
  bool host_present() const override { return present_.load(); }
  std::string trays_sought() const override { return "the Windows notification area"; }
  void flush() override {}

  // A balloon from the icon; any thread. False when there is no icon to show it from.
  bool show_balloon(const std::string& title, const std::string& body);

private:
  static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  bool add_icon();
  void on_icon_event(UINT event, int x, int y);
  void show_menu(int x, int y);

  std::vector<TrayMenuItem> menu_;
  TrayHandlers handlers_;
  HWND hwnd_ = nullptr;
  UINT taskbar_created_ = 0;
  std::atomic<bool> present_{false};
};

// Notifications as balloons of the tray icon attached to it; dropped while none is.
class BalloonNotifier final : public Notifier {
public:
  // Attach the tray for its lifetime; attach(nullptr) before it is destroyed.
  void attach(Win32TrayIcon* tray);
  void notify(const std::string& title, const std::string& body) override;

private:
  std::mutex m_;
  Win32TrayIcon* tray_ = nullptr; // guarded by m_
};

} // namespace vl::win32
