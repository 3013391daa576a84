// Another program on the clipboard, for the clipboard tests:
//   set-formats                 text, a registered format and a file list, as one copy
//   set-picture                 a text and an enhanced metafile (a GDI handle, not bytes)
//   set-text TEXT               a plain text copy (ASCII: the arguments come in the ANSI code page)
//   read-text                   prints CF_UNICODETEXT as UTF-8 (a paste)
//   dump NAME...                prints each named format's bytes as hex, "-" when absent
//   hold MS READYFILE           holds the clipboard open MS ms, after creating READYFILE
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/windows/win32/clipboard_formats.h"
#include "tests/windows/clipboard/clip_samples.h"

namespace {

using namespace vl;

bool put(UINT format, const void* data, size_t size) {
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, size);
  if (!h) return false;
  std::memcpy(GlobalLock(h), data, size);
  GlobalUnlock(h);
  if (SetClipboardData(format, h)) return true;
  GlobalFree(h);
  return false;
}

// A window of our own owns the copy: a copy made without one cannot be filled in.
HWND owner_window() {
  return CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
}

int set_formats() {
  if (!OpenClipboard(owner_window()) || !EmptyClipboard()) return 2;
  const std::wstring& t = clip_test::kText;
  bool ok = put(CF_UNICODETEXT, t.c_str(), (t.size() + 1) * sizeof(wchar_t));
  ok = ok && put(RegisterClipboardFormatW(clip_test::kCustomFormat), clip_test::kCustomBytes.data(),
                 clip_test::kCustomBytes.size());
  const std::string drop = clip_test::drop_files_bytes();
  ok = ok && put(CF_HDROP, drop.data(), drop.size());
  CloseClipboard();
  return ok ? 0 : 3;
}

int set_text(const char* utf8) {
  auto wide = win32::utf8_to_wide(utf8);
  if (!wide || !OpenClipboard(owner_window()) || !EmptyClipboard()) return 2;
  const bool ok = put(CF_UNICODETEXT, wide->c_str(), (wide->size() + 1) * sizeof(wchar_t));
  CloseClipboard();
  return ok ? 0 : 3;
}

int set_picture() {
  HDC dc = CreateEnhMetaFileW(nullptr, nullptr, nullptr, nullptr);
  if (!dc) return 2;
  Rectangle(dc, 0, 0, 10, 10);
  HENHMETAFILE picture = CloseEnhMetaFile(dc);
  if (!picture || !OpenClipboard(owner_window()) || !EmptyClipboard()) return 2;
  const std::wstring& t = clip_test::kText;
  bool ok = put(CF_UNICODETEXT, t.c_str(), (t.size() + 1) * sizeof(wchar_t));
  ok = ok && SetClipboardData(CF_ENHMETAFILE, picture);
  CloseClipboard();
  return ok ? 0 : 3;
}

int read_text() {
  if (!OpenClipboard(nullptr)) return 2;
  HANDLE h = GetClipboardData(CF_UNICODETEXT);
  const auto* w = h ? static_cast<const wchar_t*>(GlobalLock(h)) : nullptr;
  if (w) {
    std::fputs(win32::wide_to_utf8(w, wcslen(w)).c_str(), stdout);
    GlobalUnlock(h);
  }
  CloseClipboard();
  return w ? 0 : 3;
}

int dump(int argc, char** argv) {
  if (!OpenClipboard(nullptr)) return 2;
  for (int i = 0; i < argc; ++i) {
    UINT format = win32::clipboard_format_id(argv[i]);
    HANDLE h = format ? GetClipboardData(format) : nullptr;
    const auto* p = h ? static_cast<const unsigned char*>(GlobalLock(h)) : nullptr;
    if (!p) {
      std::printf("-\n");
      continue;
    }
    for (SIZE_T k = 0, n = GlobalSize(h); k < n; ++k) std::printf("%02x", p[k]);
    std::printf("\n");
    GlobalUnlock(h);
  }
  CloseClipboard();
  return 0;
}

int hold(int ms, const char* ready_file) {
  if (!OpenClipboard(nullptr)) return 2;
  if (FILE* f = std::fopen(ready_file, "w")) std::fclose(f);
  Sleep(static_cast<DWORD>(ms)); // the hold itself is what is asked for
  CloseClipboard();
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  _setmode(_fileno(stdout), _O_BINARY); // UTF-8 bytes as they are
  const std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "set-formats") return set_formats();
  if (cmd == "set-picture") return set_picture();
  if (cmd == "set-text" && argc == 3) return set_text(argv[2]);
  if (cmd == "read-text") return read_text();
  if (cmd == "dump") return dump(argc - 2, argv + 2);
  if (cmd == "hold" && argc == 4) return hold(std::atoi(argv[2]), argv[3]);
  std::fprintf(stderr, "usage: clip_tool set-formats|set-text T|read-text|dump NAME...|hold MS FILE\n");
  return 1;
}
