// A helper for the veltrik.exe tests: looks at what the program shows on Wine's desktop and
// drives its tray icon as the pointer does.
//   app_probe icon              exit 0 when an icon is in Wine's notification area
//   app_probe menu ITEM [SUB]   opens the icon's menu and clicks ITEM (then SUB in its submenu)
//   app_probe left              a left click on the icon
//   app_probe balloon TEXT      waits for a balloon whose text holds TEXT
//   app_probe notice            prints the text of the message box titled "Veltrik"
//   app_probe dismiss           closes that message box; exit 0 once it is gone
//   app_probe hold STOPFILE     holds Control+Alt+P until STOPFILE exists ("held" once it does)
//   app_probe close             asks Veltrik to close, as an installer does (WM_CLOSE)
//   app_probe endsession        tells Veltrik that the session ends, as Windows does at logoff
//   app_probe resources EXE     prints what the program's resources say (icon, manifest, version)
//   app_probe offers FORMAT     exit 0 while Veltrik owns the clipboard and offers FORMAT (a
//                               registered name), without asking for the data
#include <windows.h>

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

// Another process cannot read a menu's items under Wine (its HMENU is not shared), so an item
// is clicked where it is drawn: the menus' layouts are known. The tray menu: Settings…,
// Preset, a separator, Quit; the Preset submenu: Default, Concise, Verbose, Code.
struct Place {
  const char* label;
  double at; // the item's middle, as a share of its popup's height
};
constexpr Place kMenu[] = {{"Settings\u2026", 0.16}, {"Preset", 0.46}, {"Quit", 0.84}};
constexpr Place kPresets[] = {{"Default", 0.125}, {"Concise", 0.375}, {"Verbose", 0.625}, {"Code", 0.875}};

// Clicks `label` in the newest visible popup that is not `skip`.
template <size_t N> bool click_item(const Place (&places)[N], const std::string& label, HWND skip, HWND* popup_out) {
  const Place* place = nullptr;
  for (const Place& p : places)
    if (label == p.label) place = &p;
  if (!place) return false;
  HWND popup = nullptr;
  if (!pump_until([&] {
        for (HWND p : popups())
          if (p != skip) popup = p;
        return popup != nullptr;
      }))
    return false;
  RECT r{};
  GetWindowRect(popup, &r);
  if (popup_out) *popup_out = popup;
  const int x = (r.left + r.right) / 2;
  const int y = r.top + static_cast<int>(place->at * (r.bottom - r.top));
  return click(x, y, false);
}

// A click as the icon's window gets it from the pointer: posted, as the window manager may
// still be placing the tray.
bool click_icon(bool right) {
  if (!pump_until([] { return icon_window() != nullptr; })) return false;
  HWND icon = icon_window();
  RECT r{};
  GetClientRect(icon, &r);
  const LPARAM at = MAKELPARAM(r.right / 2, r.bottom / 2);
  PostMessageW(icon, right ? WM_RBUTTONDOWN : WM_LBUTTONDOWN, right ? MK_RBUTTON : MK_LBUTTON, at);
  PostMessageW(icon, right ? WM_RBUTTONUP : WM_LBUTTONUP, 0, at);
  return true;
}

int menu(const std::string& item, const std::string& sub) {
  if (!click_icon(true)) return 2;
  HWND main_menu = nullptr;
  if (!click_item(kMenu, item, nullptr, &main_menu)) return 3;
  if (sub.empty()) return 0;
  return click_item(kPresets, sub, main_menu, nullptr) ? 0 : 4;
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

HWND session_window() { return FindWindowW(L"app.veltrik.desktop.client.session", nullptr); }

int close_program() {
  HWND w = session_window();
  return w && PostMessageW(w, WM_CLOSE, 0, 0) ? 0 : 1;
}

int end_session() {
  HWND w = session_window();
  if (!w) return 1;
  DWORD_PTR answer = 0;
  if (!SendMessageTimeoutW(w, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, 10000, &answer) || !answer)
    return 2;
  // The program ends while it handles this one: no answer is waited for.
  SendMessageTimeoutW(w, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, 10000, &answer);
  return 0;
}

int offers(const std::wstring& format) {
  wchar_t cls[64] = {};
  HWND owner = GetClipboardOwner();
  if (!owner || !GetClassNameW(owner, cls, 64) || std::wstring(cls) != L"VeltrikClipboardOwner") return 1;
  return IsClipboardFormatAvailable(RegisterClipboardFormatW(format.c_str())) ? 0 : 1;
}

std::string version_value(const std::vector<char>& info, const wchar_t* name) {
  void* value = nullptr;
  UINT size = 0;
  const std::wstring path = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
  if (!VerQueryValueW(info.data(), path.c_str(), &value, &size) || !size) return "-";
  return vl::win::to_utf8_lossy(static_cast<const wchar_t*>(value), size - 1);
}

int resources(const std::wstring& exe) {
  HMODULE m = LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (!m) return 1;
  // RT_GROUP_ICON (14) and RT_MANIFEST (24), by number: the SDK names are narrow here.
  if (FindResourceW(m, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(14))) std::puts("icon 1");
  if (HRSRC r = FindResourceW(m, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24))) {
    const std::string xml(static_cast<const char*>(LockResource(LoadResource(m, r))), SizeofResource(m, r));
    // The settings as "element value", and the common controls' version.
    for (const char* element : {"activeCodePage", "dpiAwareness"}) {
      const size_t open = xml.find(std::string("<") + element);
      const size_t start = open == std::string::npos ? open : xml.find('>', open);
      if (start != std::string::npos)
        std::printf("manifest %s %s\n", element, xml.substr(start + 1, xml.find('<', start) - start - 1).c_str());
    }
    const std::string controls = "name=\"Microsoft.Windows.Common-Controls\" version=\"";
    if (const size_t at = xml.find(controls); at != std::string::npos) {
      const size_t from = at + controls.size();
      std::printf("manifest Microsoft.Windows.Common-Controls %s\n",
                  xml.substr(from, xml.find('"', from) - from).c_str());
    }
  }
  FreeLibrary(m);
  const DWORD size = GetFileVersionInfoSizeW(exe.c_str(), nullptr);
  std::vector<char> info(size);
  if (size && GetFileVersionInfoW(exe.c_str(), 0, size, info.data())) {
    std::printf("version %s\n", version_value(info, L"ProductVersion").c_str());
    std::printf("product %s\n", version_value(info, L"ProductName").c_str());
  }
  return 0;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> a;
  for (int i = 1; i < argc; ++i) a.push_back(vl::win::to_utf8_lossy(argv[i], wcslen(argv[i])));
  if (a.empty()) return 64;
  if (a[0] == "icon") return icon_window() ? 0 : 1;
  if (a[0] == "left") return click_icon(false) ? 0 : 2;
  if (a[0] == "menu" && a.size() >= 2) return menu(a[1], a.size() > 2 ? a[2] : "");
  if (a[0] == "balloon" && a.size() == 2) return balloon(a[1]);
  if (a[0] == "notice") return notice();
  if (a[0] == "dismiss") return dismiss();
  if (a[0] == "hold" && a.size() == 2) return hold(argv[2]);
  if (a[0] == "close") return close_program();
  if (a[0] == "offers" && a.size() == 2) return offers(argv[2]);
  if (a[0] == "resources" && a.size() == 2) return resources(argv[2]);
  if (a[0] == "endsession") return end_session();
  return 64;
}
