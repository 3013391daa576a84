// A helper for the veltrik.exe tests: looks at what the program shows on Wine's desktop and
// drives its tray icon as the pointer does.
//   app_probe icon              exit 0 when an icon is in Wine's notification area
//   app_probe menu ITEM [SUB]   opens the icon's menu and clicks ITEM (then SUB in its submenu)
//   app_probe balloon TEXT      waits for a balloon whose text holds TEXT
//   app_probe notice            prints the text of the message box titled "Veltrik"
//   app_probe dismiss           closes that message box; exit 0 once it is gone
//   app_probe hold STOPFILE     holds Control+Alt+P until STOPFILE exists ("held" once it does)
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/windows/wide_text.h"
#include "tests/windows/shell/desktop_helpers.h"

namespace {

using vl::win32::click;
using vl::win32::pump_until;

HWND icon_window() {
  HWND tray = FindWindowW(L"__winex11_standalone_tray", nullptr);
  return tray ? GetWindow(tray, GW_CHILD) : nullptr;
}

std::string text_of(HWND hwnd) {
  std::wstring buf(static_cast<size_t>(SendMessageW(hwnd, WM_GETTEXTLENGTH, 0, 0)) + 1, L'\0');
  const LRESULT n = SendMessageW(hwnd, WM_GETTEXT, buf.size(), reinterpret_cast<LPARAM>(buf.data()));
  buf.resize(static_cast<size_t>(n));
  return vl::win::to_utf8_lossy(buf);
}

// The visible popup menus, newest first.
std::vector<HWND> popups() {
  std::vector<HWND> out;
  for (HWND w = FindWindowExW(nullptr, nullptr, L"#32768", nullptr); w;
       w = FindWindowExW(nullptr, w, L"#32768", nullptr))
    if (IsWindowVisible(w)) out.push_back(w);
  return out;
}

// Clicks the item labelled `label` of a visible popup menu that is not one of `skip`.
bool click_item(const std::string& label, const std::vector<HWND>& skip) {
  RECT target{};
  const bool found = pump_until([&] {
    for (HWND popup : popups()) {
      if (std::find(skip.begin(), skip.end(), popup) != skip.end()) continue;
      HMENU menu = reinterpret_cast<HMENU>(SendMessageW(popup, MN_GETHMENU, 0, 0));
      for (int i = 0; menu && i < GetMenuItemCount(menu); ++i) {
        wchar_t buf[128] = {};
        GetMenuStringW(menu, i, buf, 128, MF_BYPOSITION);
        if (vl::win::to_utf8_lossy(buf, wcslen(buf)) == label && GetMenuItemRect(nullptr, menu, i, &target))
          return true;
      }
    }
    return false;
  });
  return found && click((target.left + target.right) / 2, (target.top + target.bottom) / 2, false);
}

int menu(const std::string& item, const std::string& sub) {
  if (!pump_until([] { return icon_window() != nullptr; })) return 2;
  HWND icon = icon_window();
  RECT r{};
  GetClientRect(icon, &r);
  const LPARAM at = MAKELPARAM(r.right / 2, r.bottom / 2);
  PostMessageW(icon, WM_RBUTTONDOWN, MK_RBUTTON, at);
  PostMessageW(icon, WM_RBUTTONUP, 0, at);
  if (!click_item(item, {})) return 3;
  if (sub.empty()) return 0;
  const std::vector<HWND> first = popups();
  return click_item(sub, std::vector<HWND>(first.end() - 1, first.end())) ? 0 : 4;
}

int balloon(const std::string& wanted) {
  std::string seen;
  const bool shown = pump_until([&] {
    for (HWND w = FindWindowExW(nullptr, nullptr, L"tooltips_class32", nullptr); w;
         w = FindWindowExW(nullptr, w, L"tooltips_class32", nullptr))
      if (IsWindowVisible(w) && (seen = text_of(w)).find(wanted) != std::string::npos) return true;
    return false;
  });
  if (!shown) std::fprintf(stderr, "no balloon with \"%s\" (last seen: \"%s\")\n", wanted.c_str(), seen.c_str());
  return shown ? 0 : 1;
}

HWND notice_box() { return FindWindowW(L"#32770", L"Veltrik"); }

int notice() {
  if (!pump_until([] { return notice_box() != nullptr; })) return 1;
  // A message box's text is its static control, id 0xFFFF.
  std::fputs(text_of(GetDlgItem(notice_box(), 0xFFFF)).c_str(), stdout);
  return 0;
}

int dismiss() {
  if (HWND box = notice_box()) PostMessageW(box, WM_COMMAND, IDOK, 0);
  return pump_until([] { return notice_box() == nullptr; }) ? 0 : 1;
}

int hold(const std::wstring& stop_file) {
  if (!RegisterHotKey(nullptr, 1, MOD_CONTROL | MOD_ALT | MOD_NOREPEAT, 'P')) return 1;
  std::puts("held");
  std::fflush(stdout);
  while (GetFileAttributesW(stop_file.c_str()) == INVALID_FILE_ATTRIBUTES) Sleep(20);
  UnregisterHotKey(nullptr, 1);
  return 0;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> a;
  for (int i = 1; i < argc; ++i) a.push_back(vl::win::to_utf8_lossy(argv[i], wcslen(argv[i])));
  if (a.empty()) return 64;
  if (a[0] == "icon") return icon_window() ? 0 : 1;
  if (a[0] == "menu" && a.size() >= 2) return menu(a[1], a.size() > 2 ? a[2] : "");
  if (a[0] == "balloon" && a.size() == 2) return balloon(a[1]);
  if (a[0] == "notice") return notice();
  if (a[0] == "dismiss") return dismiss();
  if (a[0] == "hold" && a.size() == 2) return hold(argv[2]);
  return 64;
}
