// A helper for the notepad test: reads and sets notepad's text and the clipboard, and types
// chords through the SendInput injector.
//   key_probe text | set TEXT | clip | setclip TEXT | chord CHORD | held | reach | close
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "common/main_call.h"
#include "hotkey/app_chords.h"
#include "hotkey/key_chord.h"
#include "platform/windows/win32/input_reach.h"
#include "platform/windows/win32/send_input_injector.h"

namespace {

std::wstring wide(const std::string& s) {
  // The first call only measures: with a null buffer it returns the UTF-16 units needed, and the
  // second call fills a string of exactly that size. An empty input gives n of 0 and an empty
  // string.
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

std::string narrow(const std::wstring& s) {
  // The same two-pass measure-then-fill as wide, in the UTF-8 direction.
  const int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr, nullptr);
  return out;
}

HWND notepad_edit() {
  // Finds notepad only by its untitled window title, then its first Edit child; null when either
  // is missing.
  HWND top = FindWindowW(nullptr, L"Untitled - Notepad");
  return top ? FindWindowExW(top, nullptr, L"Edit", nullptr) : nullptr;
}

// Runs both posted and delayed tasks on the caller at once, so a chord is fully sent before
// chord() returns.
class InlineMain final : public vl::MainThread {
public:
  bool is_ui_thread() const override { return true; }
  vl::Status post(std::function<void()> task) override {
    task();
    return {};
  }
  vl::Status post_after(std::chrono::milliseconds, std::function<void()> task) override {
    task();
    return {};
  }
};

int text() {
  HWND edit = notepad_edit();
  if (!edit) return 2;
  // One extra unit leaves room for the terminating null; WM_GETTEXT's returned count then trims
  // it, e.g. a 5-character text gets a 6-unit buffer resized to 5.
  std::wstring buf(static_cast<size_t>(SendMessageW(edit, WM_GETTEXTLENGTH, 0, 0)) + 1, L'\0');
  const LRESULT n = SendMessageW(edit, WM_GETTEXT, buf.size(), reinterpret_cast<LPARAM>(buf.data()));
  buf.resize(static_cast<size_t>(n));
  std::fputs(narrow(buf).c_str(), stdout);
  return 0;
}

int set_text(const std::string& s) {
  HWND edit = notepad_edit();
  if (!edit) return 2;
  // The temporary from wide(s) lives to the end of the full expression, so the pointer stays valid
  // through the synchronous SendMessageW.
  SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(wide(s).c_str()));
  return 0;
}

int clip() {
  // Exit 3 when the clipboard cannot be opened, 4 when it holds no lockable Unicode text.
  if (!OpenClipboard(nullptr)) return 3;
  int rc = 4;
  if (HANDLE h = GetClipboardData(CF_UNICODETEXT)) {
    if (auto* p = static_cast<const wchar_t*>(GlobalLock(h))) {
      std::fputs(narrow(p).c_str(), stdout);
      GlobalUnlock(h);
      rc = 0;
    }
  }
  CloseClipboard();
  return rc;
}

int set_clip(const std::string& s) {
  const std::wstring w = wide(s);
  // Room for the text plus its terminating null, which the memcpy below copies too.
  HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, (w.size() + 1) * sizeof(wchar_t));
  if (!mem) return 3;
  std::memcpy(GlobalLock(mem), w.c_str(), (w.size() + 1) * sizeof(wchar_t));
  GlobalUnlock(mem);
  if (!OpenClipboard(nullptr)) return 3;
  // EmptyClipboard needs the clipboard open and runs before SetClipboardData; once
  // SetClipboardData succeeds, the system owns mem.
  EmptyClipboard();
  const bool ok = SetClipboardData(CF_UNICODETEXT, mem) != nullptr;
  CloseClipboard();
  return ok ? 0 : 3;
}

int chord(const std::string& text) {
  // Exit 5 when the chord text does not parse.
  auto keys = vl::parse_key_chord(text);
  if (!keys) return 5;
  InlineMain main;
  auto factory = vl::win::make_send_input_factory();
  vl::Status st = vl::send_key_chord(main, *factory, vl::Chord::Copy, *keys);
  // A failed send prints its full report on standard error and gives exit 1.
  if (!st.ok()) std::fprintf(stderr, "%s\n", st.error().report().c_str());
  return st.ok() ? 0 : 1;
}

// Whether our keys reach the foreground window; the levels on standard output.
int reach() {
  const auto ours = vl::win::own_integrity();
  const auto theirs = vl::win::foreground_integrity();
  // Each level prints in hex, or FFFF when it could not be read.
  std::printf("%x %x\n", ours ? unsigned(*ours) : 0xFFFFu, theirs ? unsigned(*theirs) : 0xFFFFu);
  // Exit 0 needs foreground_takes_keys to succeed and both levels to be readable.
  return vl::win::foreground_takes_keys().ok() && ours && theirs ? 0 : 1;
}

// Unmodified first, so notepad asks nothing.
int close_notepad() {
  HWND top = FindWindowW(nullptr, L"Untitled - Notepad");
  if (!top) return 2;
  if (HWND edit = notepad_edit()) SendMessageW(edit, EM_SETMODIFY, FALSE, 0);
  // Posted, not sent, so the probe exits without waiting for notepad to close.
  PostMessageW(top, WM_CLOSE, 0, 0);
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  const std::string cmd = argc > 1 ? argv[1] : "";
  const std::string arg = argc > 2 ? argv[2] : "";
  if (cmd == "text") return text();
  if (cmd == "set") return set_text(arg);
  if (cmd == "clip") return clip();
  if (cmd == "setclip") return set_clip(arg);
  if (cmd == "chord") return chord(arg);
  // Exit 0 when AsyncModifierProbe reports any key down, 1 otherwise.
  if (cmd == "held") return vl::win::AsyncModifierProbe().any_down() ? 0 : 1;
  if (cmd == "reach") return reach();
  if (cmd == "close") return close_notepad();
  std::fputs("usage: key_probe text | set TEXT | clip | setclip TEXT | chord CHORD | held | reach | close\n", stderr);
  // 64 marks a usage error, apart from the command codes 1 to 5 above.
  return 64;
}
