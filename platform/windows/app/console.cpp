#include "platform/windows/app/console.h"

#include <windows.h>

#include <io.h>

#include <cstdio>

namespace vl::win {

namespace {

bool handed_down(DWORD which) {
  HANDLE h = GetStdHandle(which);
  return h && h != INVALID_HANDLE_VALUE && GetFileType(h) != FILE_TYPE_UNKNOWN;
}

void reopen(FILE* stream, DWORD which) {
  if (std::freopen("CONOUT$", "w", stream)) {
    SetStdHandle(which, reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))));
    // The console is shared with the shell that started us: whole lines, at once.
    std::setvbuf(stream, nullptr, _IONBF, 0);
  }
}

} // namespace

void attach_parent_console() {
  const bool out = handed_down(STD_OUTPUT_HANDLE);
  const bool err = handed_down(STD_ERROR_HANDLE);
  if (out && err) return;
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
  if (!out) reopen(stdout, STD_OUTPUT_HANDLE);
  if (!err) reopen(stderr, STD_ERROR_HANDLE);
}

} // namespace vl::win
