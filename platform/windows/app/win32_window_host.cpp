#include "platform/windows/app/win32_window_host.h"

#include <windows.h>

#include <shellscalingapi.h>

#include "platform/windows/wide_text.h"

namespace vl::win {

namespace {

double monitor_scale(HMONITOR monitor) {
  UINT dpi_x = 0, dpi_y = 0;
  if (SUCCEEDED(GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &dpi_x, &dpi_y)) && dpi_x) return dpi_x / 96.0;
  // The system's DPI where the monitor's own is not known (Wine answers with LogPixels).
  HDC screen = GetDC(nullptr);
  const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSX) : 96;
  if (screen) ReleaseDC(nullptr, screen);
  return dpi > 0 ? dpi / 96.0 : 1.0;
}

BOOL CALLBACK add_monitor(HMONITOR monitor, HDC, LPRECT, LPARAM out) {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (!GetMonitorInfoW(monitor, &info)) return TRUE;
  const RECT& r = info.rcMonitor;
  reinterpret_cast<std::vector<MonitorInfo>*>(out)->push_back(
      {double(r.left), double(r.top), double(r.right - r.left), double(r.bottom - r.top), monitor_scale(monitor)});
  return TRUE;
}

} // namespace

bool Win32WindowHost::show_settings() {
  // A runtime that failed after start leaves an empty window: the notice says what to do.
  if (pages_ && !pages_->failure()) return pages_->present_settings();
  notice_.show();
  return true;
}

Result<CursorInfo> Win32WindowHost::cursor_and_monitors() {
  POINT p{};
  if (!GetCursorPos(&p)) return Error(error_text(GetLastError()));
  CursorInfo info{double(p.x), double(p.y), {}};
  EnumDisplayMonitors(nullptr, nullptr, &add_monitor, reinterpret_cast<LPARAM>(&info.monitors));
  return info;
}

std::string quote_argument(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
  std::string out = "\"";
  size_t slashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++slashes;
      continue;
    }
    // Backslashes before a quote are doubled, and the quote escaped.
    out.append(c == '"' ? slashes * 2 + 1 : slashes, '\\');
    slashes = 0;
    out += c;
  }
  // Before the closing quote, too.
  out.append(slashes * 2, '\\');
  return out + "\"";
}

std::string command_line_of(const std::vector<std::string>& argv) {
  std::string line;
  for (const std::string& arg : argv) line += (line.empty() ? "" : " ") + quote_argument(arg);
  return line;
}

Status Win32WindowHost::spawn_detached(const std::vector<std::string>& argv) {
  if (argv.empty()) return Error("nothing to start");
  std::wstring line = to_wide(command_line_of(argv));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // Default options: no creation flags, the standard handles inherited; not waited for.
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi))
    return Error(error_text(GetLastError()));
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return {};
}

} // namespace vl::win
