#include "platform/linux/entry.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include <glib-unix.h>
#include <gtk/gtk.h>

#include "common/config.h"
#include "common/diag.h"
#include "common/thread_pool.h"
#include "core/app.h"
#include "core/shell.h"
#include "platform/linux/curl/curl_transport.h"
#include "platform/linux/dbus/tray.h"
#include "platform/linux/gtk/app_icon.h"
#include "platform/linux/gtk/gmain_thread.h"
#include "platform/linux/gtk/gtk_window_host.h"
#include "platform/linux/gtk/warm_on_press.h"
#include "platform/linux/gtk/web_shell.h"
#include "platform/linux/logic/linux_chords.h"
#include "platform/linux/logic/session_platform.h"

namespace vl::linux_shell {

namespace {

[[noreturn]] void end_process(int code) {
  // Running enhance tasks are not waited for, and nothing needs saving.
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(code);
}

// SIGTERM (logout, kill) and SIGINT (Ctrl+C) reach the shell from the loop rather than from a
// signal handler.
gboolean on_quit_signal(gpointer data) {
  if (static_cast<Shell*>(data)->quit_signal()) end_process(0);
  return G_SOURCE_CONTINUE;
}

class GtkEventLoop final : public EventLoop {
public:
  explicit GtkEventLoop(GtkWindowHost& windows) : windows_(windows) {}
  int run() override {
    gtk_main();
    return windows_.exit_code();
  }

private:
  GtkWindowHost& windows_;
};

void set_window_icons() {
  GList* icons = nullptr;
  for (int size : {16, 32, 48, 64, 128}) icons = g_list_append(icons, app_icon_pixbuf(size));
  gtk_window_set_default_icon_list(icons);
  g_list_free_full(icons, g_object_unref);
}

} // namespace

int run_desktop(EntryOptions options, LaunchRequest first, InstanceChannel* instance) {
  const SessionKind session = session_kind([](const char* name) -> const char* { return std::getenv(name); });
  const char* display = std::getenv("DISPLAY");
  if (session == SessionKind::X11 && (!display || !*display)) {
    std::fprintf(stderr, "%s\n", kNoDisplayMessage);
    return 1;
  }
  // In an X11 session the hotkey, clipboard and key injection speak X11; in a Wayland
  // session GTK draws through the compositor (the pill as a layer surface) and X11 is only
  // the way in when Wayland fails.
  gdk_set_allowed_backends(session == SessionKind::Wayland ? "wayland,x11" : "x11");
  // Nothing here draws with GL (the pages render without acceleration); GDK's GL probe alone
  // would map Mesa and LLVM into this process and into every web process it starts.
  g_setenv("GDK_GL", "disable", FALSE);
  g_set_prgname("veltrik");
  g_set_application_name(kAppName);
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "%s\n", session == SessionKind::Wayland ? kNoWaylandMessage : kNoDisplayMessage);
    return 1;
  }
  set_window_icons();
  auto http = CurlTransport::create();
  if (!http) {
    std::fprintf(stderr, "veltrik: the HTTPS client cannot be initialised: %s\n", http.error().report().c_str());
    return 1;
  }

  GMainThread main;
  ThreadPool pool(4);
  SystemClock clock;
  DesktopServices services = options.make_services(main);
  services.accessibility_settings = {"gnome-control-center", "universal-access"};
  services.builtin_chords = linux_chord_rules();
  WebShell pages(main, WebShell::Options{options.inspectable, options.start_scripts});
  GtkWindowHost windows(pages, main);
  // A press brings the pill's page back at once if it was released while idle.
  WarmOnPress hotkeys(*services.hotkeys, [&pages] { pages.prepare(WindowLabel::Progress); });

  std::unique_ptr<App> app;
  std::unique_ptr<Shell> shell;
  Tray* tray = nullptr;
  try {
    Platform platform{main, pool, pages, hotkeys, windows, clock, services, std::move(*http)};
    platform.tray_missing = [&shell] { return shell && shell->tray() && !shell->tray()->host_present(); };
    app = std::make_unique<App>(std::move(platform));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "veltrik: could not build the application: %s\n", e.what());
    return 1;
  }
  auto make_tray = [&tray](std::vector<TrayMenuItem> menu, TrayHandlers handlers) {
    auto made = std::make_unique<Tray>(std::move(menu), std::move(handlers));
    tray = made.get();
    return std::unique_ptr<TrayIcon>(std::move(made));
  };
  shell = std::make_unique<Shell>(ShellParts{*app, pages, make_tray, instance}, first);

  auto start = [&] {
    if (const Status started = shell->start(); !started) {
      std::fprintf(stderr, "veltrik: setup failed: %s\n", started.error().report().c_str());
      end_process(1);
    }
    if (options.on_started) {
      RunningDesktop running{*app, pages, windows, tray, pages};
      options.on_started(running);
    }
  };
  g_unix_signal_add(SIGTERM, on_quit_signal, shell.get());
  g_unix_signal_add(SIGINT, on_quit_signal, shell.get());

  // First thing the loop does, before any other event.
  main.post(start);
  GtkEventLoop loop(windows);
  const int code = loop.run();
  // Leaving the outermost loop, gtk_main has handed what we own on the clipboard (the snapshot
  // a cut-short run put back included, never the marker: see own() in gtk_clipboard.cpp) to
  // the session's clipboard manager through SAVE_TARGETS, as every GTK program does at exit.
  // That hand-over waits in a loop of GTK's own; request_exit bounds it.

  if (shell->tray()) shell->tray()->flush();
  end_process(code);
}

} // namespace vl::linux_shell
