#include "platform/linux/gtk/gtk_window_host.h"

#include <cstdio>
#include <unistd.h>

#include <gtk/gtk.h>

namespace vl::linux_shell {

Result<CursorInfo> GtkWindowHost::cursor_and_monitors() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return Error("no display");
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return Error("no pointer device");
  int lx = 0, ly = 0;
  gdk_device_get_position(pointer, nullptr, &lx, &ly);

  CursorInfo info;
  // GDK works in logical pixels with one scale for the whole X screen; undo it.
  const int n = gdk_display_get_n_monitors(display);
  for (int i = 0; i < n; ++i) {
    GdkMonitor* m = gdk_display_get_monitor(display, i);
    if (!m) continue;
    GdkRectangle g;
    gdk_monitor_get_geometry(m, &g);
    const double s = gdk_monitor_get_scale_factor(m);
    info.monitors.push_back(MonitorInfo{g.x * s, g.y * s, g.width * s, g.height * s, s});
  }
  GdkMonitor* at = gdk_display_get_monitor_at_point(display, lx, ly);
  const double s = at ? gdk_monitor_get_scale_factor(at) : 1.0;
  info.x = lx * s;
  info.y = ly * s;
  return info;
}

Status GtkWindowHost::spawn_detached(const std::vector<std::string>& argv) {
  if (argv.empty()) return Error("empty command line");
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  GError* err = nullptr;
  // No shell: the program and its arguments go to exec as they are.
  if (!g_spawn_async(nullptr, args.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, &err)) {
    Error e(err->message);
    g_error_free(err);
    return e;
  }
  return {};
}

namespace {

// As it returns, gtk_main hands what we own on the clipboard to the clipboard manager and
// waits for it in a loop of GTK's own, up to 10 s. A manager that owns CLIPBOARD_MANAGER but
// never answers SAVE_TARGETS (xfce4-clipman, which keeps copies of its own) would hold the
// exit that long: this timer runs inside that loop and ends the process.
constexpr guint kHandOverLimitMs = 1000;

gboolean end_after_hand_over(gpointer code) {
  std::fflush(nullptr);
  _exit(GPOINTER_TO_INT(code));
}

} // namespace

bool GtkWindowHost::request_exit(int code) {
  if (gtk_main_level() == 0) return false;
  exit_code_ = code;
  main_.close();
  gtk_main_quit();
  g_timeout_add(kHandOverLimitMs, end_after_hand_over, GINT_TO_POINTER(code));
  return true;
}

} // namespace vl::linux_shell
