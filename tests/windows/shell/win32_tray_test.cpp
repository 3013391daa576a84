// The tray icon against Wine's own notification area, on a display of its own.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/windows/win32/win32_tray.h"
#include "tests/windows/shell/desktop_helpers.h"

namespace vl::win32 {
namespace {

// Wine's notification area when no tray manager runs on the display.
HWND wine_tray() { return FindWindowW(L"__winex11_standalone_tray", nullptr); }

// Each icon is a child window of Wine's notification area: ours is the only one.
HWND icon_window() {
  HWND tray = wine_tray();
  return tray ? GetWindow(tray, GW_CHILD) : nullptr;
}

// A click as the icon's window receives it from the pointer. Posted rather than typed at a
// screen position: the window manager may still be placing the tray's window.
void click_icon(bool right) {
  ASSERT_TRUE(pump_until([] { return icon_window() != nullptr; }));
  HWND icon = icon_window();
  RECT r{};
  GetClientRect(icon, &r);
  const LPARAM at = MAKELPARAM(r.right / 2, r.bottom / 2);
  PostMessageW(icon, right ? WM_RBUTTONDOWN : WM_LBUTTONDOWN, right ? MK_RBUTTON : MK_LBUTTON, at);
  PostMessageW(icon, right ? WM_RBUTTONUP : WM_LBUTTONUP, 0, at);
}

std::vector<TrayMenuItem> menu() {
  using K = TrayMenuItem::Kind;
  return {{K::Item, "settings", "Settings\u2026", {}}, {K::Separator, "", "", {}}, {K::Item, "quit", "Quit", {}}};
}

// The visible text of explorer's balloon windows.
std::vector<std::wstring> balloon_texts() {
  std::vector<std::wstring> out;
  EnumWindows(
      [](HWND hwnd, LPARAM lp) -> BOOL {
        wchar_t cls[64] = {};
        GetClassNameW(hwnd, cls, 64);
        if (std::wstring(cls) == L"tooltips_class32" && IsWindowVisible(hwnd)) {
          wchar_t text[512] = {};
          SendMessageW(hwnd, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(text));
          reinterpret_cast<std::vector<std::wstring>*>(lp)->push_back(text);
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&out));
  return out;
}

class Win32TrayTest : public ::testing::Test {
protected:
  void SetUp() override {
    TrayHandlers h;
    h.menu = [this](const std::string& id) { chosen.push_back(id); };
    h.pointer = [this](TrayPointer p) { pointer.push_back(p); };
    h.current_menu = [] { return menu(); };
    tray = std::make_unique<Win32TrayIcon>(std::vector<TrayMenuItem>{}, std::move(h));
    ASSERT_TRUE(tray->start());
    ASSERT_TRUE(tray->host_present());
    ASSERT_TRUE(pump_until([] { return wine_tray() != nullptr; }));
  }
  std::unique_ptr<Win32TrayIcon> tray;
  std::vector<std::string> chosen;
  std::vector<TrayPointer> pointer;
};

TEST_F(Win32TrayTest, ALeftClickOnTheIconIsALeftRelease) {
  click_icon(false);
  ASSERT_TRUE(pump_until([&] { return !pointer.empty(); }));
  EXPECT_EQ(pointer.front(), TrayPointer::LeftRelease);
  EXPECT_TRUE(chosen.empty());
}

TEST_F(Win32TrayTest, AnItemClickedInTheMenuReachesTheHandlerWithItsId) {
  // The menu's loop runs on this thread: it is clicked from another.
  std::atomic<bool> clicked{false};
  std::thread clicker([&] {
    const DWORD until = GetTickCount() + 20000;
    while (GetTickCount() < until) {
      HWND popup = FindWindowW(L"#32768", nullptr);
      HMENU m =
          popup && IsWindowVisible(popup) ? reinterpret_cast<HMENU>(SendMessageW(popup, MN_GETHMENU, 0, 0)) : nullptr;
      RECT r{};
      if (m && GetMenuItemRect(nullptr, m, 2, &r)) {
        clicked = click((r.left + r.right) / 2, (r.top + r.bottom) / 2, false);
        return;
      }
      Sleep(20);
    }
  });
  click_icon(true);
  EXPECT_TRUE(pump_until([&] { return !chosen.empty(); }));
  clicker.join();
  EXPECT_TRUE(clicked);
  EXPECT_EQ(chosen, std::vector<std::string>{"quit"});
}

TEST_F(Win32TrayTest, TheIconIsAddedAgainWhenTheShellSaysItRestarted) {
  ASSERT_TRUE(pump_until([] { return icon_window() != nullptr; }));
  HWND before = icon_window();
  PostMessageW(HWND_BROADCAST, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  EXPECT_TRUE(pump_until([&] { return icon_window() != nullptr && icon_window() != before; }));
  EXPECT_TRUE(tray->host_present());
}

TEST_F(Win32TrayTest, ANotificationIsABalloonWithItsText) {
  BalloonNotifier notifier;
  notifier.attach(tray.get());
  notifier.notify("Veltrik", "The balloon's own text");
  notifier.attach(nullptr);
  const bool shown = pump_until([] {
    for (const auto& t : balloon_texts())
      if (t.find(L"The balloon's own text") != std::wstring::npos) return true;
    return false;
  });
  EXPECT_TRUE(shown);
}

} // namespace
} // namespace vl::win32
