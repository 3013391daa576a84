// The end-to-end test's eyes on Wine's windows (the clipboard is clip_tool's part):
//   text [TITLE]         the Edit child's text of the window TITLE (notepad by default), UTF-8
//   selection [TITLE]    its selection as "START END"
//   select START END     selects in notepad (-1 as END: to the end)
//   foreground           the foreground window's title
//   balloons             the text of each visible balloon (explorer's tooltips), one a line
//   window TITLE         shows a window TITLE with an empty Edit, until it is closed
//   dismiss TITLE        presses OK in the visible message box TITLE; exit 2 when there is none
//   close [TITLE]        closes the window TITLE (notepad's text marked unmodified first)
//   hold MS READYFILE    holds the clipboard open MS ms, after creating READYFILE; prints the
//                        steady clock (as `now`) as it lets go
//   watch TEXT           prints "watching" once it has read notepad, then waits until notepad's
//                        text is TEXT and prints the steady clock (as `now`)
//   hotkey-taken         exit 0 when another program holds Ctrl+Alt+P (ours is refused)
//   now                  this process's steady clock in ms (the program's timeline clock),
//                        again for each line read on standard input until it ends
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/windows/win32/clipboard_formats.h"

namespace {

using vl::win32::utf8_to_wide;
using vl::win32::wide_to_utf8;

constexpr wchar_t kNotepad[] = L"Untitled - Notepad";

std::wstring title_arg(int argc, char** argv, int at) {
  if (argc <= at) return kNotepad;
  return utf8_to_wide(argv[at]).value_or(L"");
}

HWND edit_of(const std::wstring& title) {
  HWND top = FindWindowW(nullptr, title.c_str());
  return top ? FindWindowExW(top, nullptr, L"Edit", nullptr) : nullptr;
}

std::wstring text_of(HWND hwnd) {
  std::wstring buf(static_cast<size_t>(SendMessageW(hwnd, WM_GETTEXTLENGTH, 0, 0)) + 1, L'\0');
  const LRESULT n = SendMessageW(hwnd, WM_GETTEXT, buf.size(), reinterpret_cast<LPARAM>(buf.data()));
  buf.resize(static_cast<size_t>(n));
  return buf;
}

void put(const std::wstring& text) { std::fputs(wide_to_utf8(text.data(), text.size()).c_str(), stdout); }

int text(const std::wstring& title) {
  HWND edit = edit_of(title);
  if (!edit) return 2;
  put(text_of(edit));
  return 0;
}

int selection(const std::wstring& title) {
  HWND edit = edit_of(title);
  if (!edit) return 2;
  DWORD start = 0, end = 0;
  SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  std::printf("%lu %lu", start, end);
  return 0;
}

int select(int start, int end) {
  HWND edit = edit_of(kNotepad);
  if (!edit) return 2;
  SendMessageW(edit, EM_SETSEL, static_cast<WPARAM>(start), static_cast<LPARAM>(end));
  return 0;
}

int foreground() {
  HWND w = GetForegroundWindow();
  if (!w) return 2;
  put(text_of(w));
  return 0;
}

BOOL CALLBACK collect_balloon(HWND hwnd, LPARAM lp) {
  wchar_t cls[64] = {};
  GetClassNameW(hwnd, cls, 64);
  if (std::wstring(cls) == L"tooltips_class32" && IsWindowVisible(hwnd))
    reinterpret_cast<std::vector<std::wstring>*>(lp)->push_back(text_of(hwnd));
  return TRUE;
}

int balloons() {
  std::vector<std::wstring> texts;
  EnumWindows(collect_balloon, reinterpret_cast<LPARAM>(&texts));
  for (const std::wstring& t : texts) {
    put(t);
    std::fputs("\n", stdout);
  }
  return 0;
}

LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_SIZE) {
    if (HWND edit = FindWindowExW(hwnd, nullptr, L"Edit", nullptr))
      MoveWindow(edit, 0, 0, LOWORD(lp), HIWORD(lp), TRUE);
  }
  // Keys go to the text field, as in any editor: a paste there would show.
  if (msg == WM_SETFOCUS) {
    if (HWND edit = FindWindowExW(hwnd, nullptr, L"Edit", nullptr)) SetFocus(edit);
  }
  if (msg == WM_DESTROY) PostQuitMessage(0);
  return DefWindowProcW(hwnd, msg, wp, lp);
}

int window(const std::wstring& title) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = window_proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"VeltrikTestOtherWindow";
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  RegisterClassW(&wc);
  HWND top = CreateWindowExW(0, wc.lpszClassName, title.c_str(), WS_OVERLAPPEDWINDOW, 200, 200, 400, 200, nullptr,
                             nullptr, wc.hInstance, nullptr);
  if (!top) return 2;
  CreateWindowExW(0, L"Edit", L"", WS_CHILD | WS_VISIBLE | ES_MULTILINE, 0, 0, 400, 200, top, nullptr, wc.hInstance,
                  nullptr);
  ShowWindow(top, SW_SHOWNORMAL);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}

int dismiss(const std::wstring& title) {
  HWND box = FindWindowW(L"#32770", title.c_str());
  if (!box || !IsWindowVisible(box)) return 2;
  PostMessageW(box, WM_COMMAND, IDOK, 0);
  return 0;
}

// Unmodified first, so notepad asks nothing.
int close(const std::wstring& title) {
  HWND top = FindWindowW(nullptr, title.c_str());
  if (!top) return 2;
  if (HWND edit = edit_of(title)) SendMessageW(edit, EM_SETMODIFY, FALSE, 0);
  PostMessageW(top, WM_CLOSE, 0, 0);
  return 0;
}

double steady_ms() {
  const auto t = std::chrono::steady_clock::now().time_since_epoch();
  return std::chrono::duration<double, std::milli>(t).count();
}

// With a window of its own: Wine lets a second opener in when both name no window.
int hold(int ms, const char* ready_file) {
  HWND owner = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  if (!owner || !OpenClipboard(owner)) return 2;
  if (FILE* f = std::fopen(ready_file, "w")) std::fclose(f);
  Sleep(static_cast<DWORD>(ms)); // the hold itself is what is asked for
  const double released = steady_ms();
  CloseClipboard();
  std::printf("%.3f\n", released);
  return 0;
}

// Polls every millisecond: the moment a paste lands, for the benchmark's timeline.
int watch(const std::string& utf8) {
  const std::wstring want = utf8_to_wide(utf8).value_or(L"");
  for (bool told = false;; Sleep(1)) {
    HWND edit = edit_of(kNotepad);
    if (!edit) return 2;
    if (text_of(edit) == want) break;
    if (!told) {
      std::puts("watching");
      std::fflush(stdout);
      told = true;
    }
  }
  std::printf("%.3f\n", steady_ms());
  return 0;
}

// Taken for a moment when free: a program registering it just then would be refused.
int hotkey_taken() {
  if (RegisterHotKey(nullptr, 1, MOD_CONTROL | MOD_ALT | MOD_NOREPEAT, 'P')) {
    UnregisterHotKey(nullptr, 1);
    return 1;
  }
  return GetLastError() == ERROR_HOTKEY_ALREADY_REGISTERED ? 0 : 2;
}

int now() {
  char line[64];
  do {
    std::printf("%.3f\n", steady_ms());
    std::fflush(stdout);
  } while (std::fgets(line, sizeof line, stdin));
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  _setmode(_fileno(stdout), _O_BINARY); // UTF-8 bytes as they are
  const std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "text") return text(title_arg(argc, argv, 2));
  if (cmd == "selection") return selection(title_arg(argc, argv, 2));
  if (cmd == "select" && argc == 4) return select(std::atoi(argv[2]), std::atoi(argv[3]));
  if (cmd == "foreground") return foreground();
  if (cmd == "balloons") return balloons();
  if (cmd == "window" && argc == 3) return window(title_arg(argc, argv, 2));
  if (cmd == "dismiss" && argc == 3) return dismiss(title_arg(argc, argv, 2));
  if (cmd == "close") return close(title_arg(argc, argv, 2));
  if (cmd == "hold" && argc == 4) return hold(std::atoi(argv[2]), argv[3]);
  if (cmd == "watch" && argc == 3) return watch(argv[2]);
  if (cmd == "hotkey-taken") return hotkey_taken();
  if (cmd == "now") return now();
  std::fputs("usage: notepad_probe text|selection|close [TITLE] | select START END | foreground | balloons | "
             "window TITLE | dismiss TITLE | hold MS FILE | watch TEXT | hotkey-taken | now\n",
             stderr);
  return 64;
}
