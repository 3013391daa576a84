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
#include "hotkey/enhance_flow.h"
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

// SIGTERM (logout, kill) and SIGINT (Ctrl+C) quit like the tray's Quit, from the loop rather
// than from a signal handler; a second one while quitting ends the process at once.
struct QuitSignals {
  App* app = nullptr;
  bool asked = false;

  static gboolean on_signal(gpointer data) {
    auto* self = static_cast<QuitSignals*>(data);
    if (self->asked) end_process(0);
    self->asked = true;
    diag("[quit] quit signal received");
    handle_tray_menu_event("quit", self->app->state(), self->app->tray_actions());
    return G_SOURCE_CONTINUE;
  }
};

void set_window_icons() {
  GList* icons = nullptr;
  for (int size : {16, 32, 48, 64, 128}) icons = g_list_append(icons, app_icon_pixbuf(size));
  gtk_window_set_default_icon_list(icons);
  g_list_free_full(icons, g_object_unref);
}

} // namespace

int run_desktop(EntryOptions options) {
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

  GMainThread main;
  ThreadPool pool(4);
  SystemClock clock;
  DesktopServices services = options.make_services(main);
  WebShell shell(main, WebShell::Options{options.inspectable, options.start_scripts});
  GtkWindowHost windows(shell, main);
  // A press brings the pill's page back at once if it was released while idle.
  WarmOnPress hotkeys(*services.hotkeys, [&shell] { shell.prepare(WindowLabel::Progress); });

  std::unique_ptr<App> app;
  std::unique_ptr<Tray> tray;
  try {
    Platform platform{main,
                      pool,
                      shell,
                      *services.notifier,
                      *services.clipboard,
                      *services.injector,
                      hotkeys,
                      windows,
                      *services.credentials,
                      clock};
    platform.focus = services.focus.get();
    platform.builtin_chords = linux_chord_rules();
    platform.modifiers = services.modifiers.get();
    platform.platform_info = services.platform_info;
    platform.advice = services.advice;
    platform.copy_keys_advice = services.copy_keys_advice;
    platform.accessibility_settings = {"gnome-control-center", "universal-access"};
    platform.tray_missing = [&tray] { return tray && !tray->host_present(); };
    app = std::make_unique<App>(std::move(platform));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "veltrik: could not build the application: %s\n", e.what());
    return 1;
  }
  shell.set_router(&app->router());
  shell.set_busy_check([&app = *app] { return app.flow().running(); });

  auto start = [&] {
    // Both windows exist (hidden, pages loading) before the setup step runs.
    shell.create_windows();
    const Status setup = app->setup([&]() -> Status {
      const TrayActions actions = app->tray_actions();
      tray = std::make_unique<Tray>(current_tray_menu(),
                                    Tray::Handlers{[&app = *app, actions](const std::string& id) {
                                                     handle_tray_menu_event(id, app.state(), actions);
                                                   },
                                                   [actions](TrayPointer ev) { handle_tray_event(ev, actions); },
                                                   current_tray_menu});
      return tray->start();
    });
    if (!setup.ok()) {
      std::fprintf(stderr, "veltrik: setup failed: %s\n", setup.error().report().c_str());
      end_process(1);
    }
    if (options.on_started) {
      RunningDesktop running{*app, shell, windows, tray.get(), shell, services.presses.get()};
      options.on_started(running);
    }
  };
  QuitSignals signals{app.get()};
  g_unix_signal_add(SIGTERM, QuitSignals::on_signal, &signals);
  g_unix_signal_add(SIGINT, QuitSignals::on_signal, &signals);

  // First thing the loop does, before any other event.
  main.post(start);
  gtk_main();
  // Leaving the outermost loop, gtk_main has handed what we own on the clipboard (the snapshot
  // a cut-short run put back included, never the marker: see own() in gtk_clipboard.cpp) to
  // the session's clipboard manager through SAVE_TARGETS, as every GTK program does at exit.
  // That hand-over waits in a loop of GTK's own; request_exit bounds it.

  if (tray) tray->flush();
  end_process(windows.exit_code());
}

} // namespace vl::linux_shell
