/*
 * Puts the program's icon in the notification area through a hidden window, whose procedure
 * forwards the shell's icon events to the instance, and shows the icon's menu and balloons. start
 * must run first: it makes the window, stores this in the window's user data for the static proc,
 * and adds the icon. present_ records whether the icon exists and is renewed when the taskbar
 * restarts. BalloonNotifier hands notifications to an attached tray under a mutex.
 */
#include "platform/windows/win32/win32_tray.h"

#include <windowsx.h>

#include <algorithm>
#include <utility>

#include "common/config.h"
#include "common/diag.h"
#include "platform/windows/win32/clipboard_formats.h"

namespace vl::win32 {

namespace {

constexpr wchar_t kClass[] = L"VeltrikTray";
constexpr UINT kIconMessage = WM_APP + 2;
constexpr UINT kIconId = 1;

NOTIFYICONDATAW icon_data(HWND hwnd) {
  NOTIFYICONDATAW nid{};
  nid.cbSize = sizeof nid;
  nid.hWnd = hwnd;
  nid.uID = kIconId;
  return nid;
}

// Copies as much of `text` as fits, always null-terminated.
template <size_t N> void copy_wide(wchar_t (&dst)[N], const std::string& text) {
  const std::wstring w = utf8_to_wide(text).value_or(L"");
  const size_t n = std::min(w.size(), N - 1);
  std::copy_n(w.begin(), n, dst);
  dst[n] = L'\0';
}

HICON app_icon() {
  // The program's own icon resource when it has one.
  HICON icon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1));
  return icon ? icon : LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));
}

} // namespace

// Command ids are flat across submenus because the recursion shares one ids vector: for [A, Sub[B,
// C], D], A gets 1, B 2, C 3 and D 4, which leaves 0 for "nothing chosen". Separators and submenu
// entries take no id.
HMENU make_popup_menu(const std::vector<TrayMenuItem>& items, std::vector<std::string>& ids) {
  HMENU menu = CreatePopupMenu();
  for (const TrayMenuItem& item : items) {
    const std::wstring label = utf8_to_wide(item.label).value_or(L"");
    switch (item.kind) {
    case TrayMenuItem::Kind::Separator: AppendMenuW(menu, MF_SEPARATOR, 0, nullptr); break;
    case TrayMenuItem::Kind::Submenu:
      AppendMenuW(menu, MF_POPUP | MF_STRING, reinterpret_cast<UINT_PTR>(make_popup_menu(item.children, ids)),
                  label.c_str());
      break;
    case TrayMenuItem::Kind::Item:
      ids.push_back(item.id);
      AppendMenuW(menu, MF_STRING, ids.size(), label.c_str());
      break;
    }
  }
  return menu;
}

Win32TrayIcon::Win32TrayIcon(std::vector<TrayMenuItem> menu, TrayHandlers handlers)
    : menu_(std::move(menu)), handlers_(std::move(handlers)) {}

Win32TrayIcon::~Win32TrayIcon() {
  if (!hwnd_) return;
  NOTIFYICONDATAW nid = icon_data(hwnd_);
  Shell_NotifyIconW(NIM_DELETE, &nid);
  DestroyWindow(hwnd_);
}

Status Win32TrayIcon::start() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &Win32TrayIcon::proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = kClass;
  RegisterClassExW(&wc); // fails harmlessly when already registered
  hwnd_ = CreateWindowExW(WS_EX_TOOLWINDOW, kClass, L"Veltrik", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, wc.hInstance,
                          nullptr);
  if (!hwnd_) return Error("cannot make the tray icon's window (error " + std::to_string(GetLastError()) + ")");
  // Messages that arrive during CreateWindowExW, before this pointer is stored, find no instance
  // in proc and go to DefWindowProcW.
  SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");
  // No notification area is not an error: the settings window is the way in then.
  present_ = add_icon();
  return {};
}

bool Win32TrayIcon::add_icon() {
  NOTIFYICONDATAW nid = icon_data(hwnd_);
  nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
  nid.uCallbackMessage = kIconMessage;
  nid.hIcon = app_icon();
  copy_wide(nid.szTip, kAppName);
  if (!Shell_NotifyIconW(NIM_ADD, &nid)) return false;
  // Version 4 is set only after the add succeeds; it makes the shell report NIN_SELECT and
  // WM_CONTEXTMENU with the anchor point in wParam, which on_icon_event and proc expect.
  nid.uVersion = NOTIFYICON_VERSION_4;
  Shell_NotifyIconW(NIM_SETVERSION, &nid);
  return true;
}

bool Win32TrayIcon::show_balloon(const std::string& title, const std::string& body) {
  if (!present_.load()) return false;
  NOTIFYICONDATAW nid = icon_data(hwnd_);
  nid.uFlags = NIF_INFO;
  nid.dwInfoFlags = NIIF_INFO;
  copy_wide(nid.szInfoTitle, title);
  copy_wide(nid.szInfo, body);
  return Shell_NotifyIconW(NIM_MODIFY, &nid) != 0;
}

void Win32TrayIcon::on_icon_event(UINT event, int x, int y) {
  switch (event) {
  case NIN_SELECT:
  case NIN_KEYSELECT:
    if (handlers_.pointer) handlers_.pointer(TrayPointer::LeftRelease);
    break;
  case WM_CONTEXTMENU: show_menu(x, y); break;
  default: break;
  }
}

void Win32TrayIcon::show_menu(int x, int y) {
  if (handlers_.current_menu) menu_ = handlers_.current_menu();
  std::vector<std::string> ids;
  HMENU menu = make_popup_menu(menu_, ids);
  // Without the foreground the menu would not close when the user clicks elsewhere.
  SetForegroundWindow(hwnd_);
  const UINT flags = TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON | TPM_BOTTOMALIGN;
  // TPM_RETURNCMD makes TrackPopupMenu return the chosen id instead of posting WM_COMMAND, and 0
  // when the menu is dismissed.
  const auto chosen = static_cast<size_t>(TrackPopupMenu(menu, flags, x, y, 0, hwnd_, nullptr));
  // A benign message to the window after the menu closes, the usual companion to
  // SetForegroundWindow for tray menus, so that the next menu behaves the same way.
  PostMessageW(hwnd_, WM_NULL, 0, 0);
  DestroyMenu(menu);
  // Example: chosen 3 names ids[2]; 0 and any value past the list are ignored.
  if (chosen > 0 && chosen <= ids.size() && handlers_.menu) handlers_.menu(ids[chosen - 1]);
}

LRESULT CALLBACK Win32TrayIcon::proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* self = reinterpret_cast<Win32TrayIcon*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self && msg == kIconMessage) {
    // Under version 4 the low word of lp carries the event, and wp carries the x and y of the
    // point to anchor a menu at.
    self->on_icon_event(LOWORD(lp), GET_X_LPARAM(wp), GET_Y_LPARAM(wp));
    return 0;
  }
  // taskbar_created_ is 0 until start registers it, and 0 is also WM_NULL, which show_menu posts;
  // the nonzero test keeps that message from reading as a taskbar restart.
  if (self && self->taskbar_created_ && msg == self->taskbar_created_) {
    // The shell restarted: the icon is gone with it. Deleted first in case it was not.
    NOTIFYICONDATAW nid = icon_data(hwnd);
    Shell_NotifyIconW(NIM_DELETE, &nid);
    self->present_ = self->add_icon();
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

void BalloonNotifier::attach(Win32TrayIcon* tray) {
  std::lock_guard lock(m_);
  tray_ = tray;
}

void BalloonNotifier::notify(const std::string& title, const std::string& body) {
  std::lock_guard lock(m_);
  // The lock is held across show_balloon, so attach(nullptr) waits for a balloon in progress. With
  // no tray, or when the balloon fails, the text goes to the diagnostic log.
  if (!tray_ || !tray_->show_balloon(title, body)) diag("[notify] " + title + ": " + body);
}

} // namespace vl::win32
