#include "platform/windows/app/program.h"

#include <windows.h>

#include <cstdio>
#include <memory>
#include <utility>

#include "common/thread_pool.h"
#include "core/app.h"
#include "core/shell.h"
#include "hotkey/enhance_flow.h"
#include "platform/windows/app/no_pages.h"
#include "platform/windows/app/services.h"
#include "platform/windows/app/session_watch.h"
#include "platform/windows/app/win32_window_host.h"
#include "platform/windows/webview2/installed_pages.h"
#include "platform/windows/win32/win32_main_thread.h"
#include "platform/windows/win32/win32_tray.h"
#include "platform/windows/winhttp/winhttp_transport.h"

namespace vl::win {

namespace {

[[noreturn]] void end_process(int code) {
  // Running enhance tasks are not waited for, and nothing needs saving.
  std::fflush(nullptr);
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
  ExitProcess(static_cast<UINT>(code)); // not reached
}

int fail(const char* what, const Error& error) {
  std::fprintf(stderr, "veltrik: %s: %s\n", what, error.report().c_str());
  return 1;
}

} // namespace

int run_program(LaunchRequest first, InstanceChannel* instance) {
  auto main = win32::Win32MainThread::create();
  if (!main) return fail("the message loop cannot be made", main.error());
  auto http = WinHttpTransport::create();
  if (!http) return fail("the HTTPS client cannot be initialised", http.error());
  auto services = make_windows_services();
  if (!services) return fail("the desktop services cannot be made", services.error());

  ThreadPool pool(4);
  SystemClock clock;
  // The pages on the installed WebView2 Runtime; without one the program runs on without them.
  NoPageHost no_pages;
  std::unique_ptr<wv2::WebView2PageHost> webview;
  if (auto started = wv2::start_installed_page_host(**main); started.ok())
    webview = std::move(*started);
  else
    std::fprintf(stderr, "%s\n", wv2::missing_runtime_line(started.error()).c_str());
  PageHost& pages = webview ? static_cast<PageHost&>(*webview) : no_pages;
  win32::Win32EventLoop loop(**main);
  Win32WindowHost windows([&loop](int code) { return loop.request_exit(code); }, webview.get());
  DesktopServices& desktop = services->desktop;
  win32::BalloonNotifier* balloons = services->balloons;

  std::unique_ptr<App> app;
  std::unique_ptr<Shell> shell;
  try {
    Platform platform{**main, pool, pages, *desktop.hotkeys, windows, clock, desktop, std::move(*http)};
    platform.tray_missing = [&shell] { return shell && shell->tray() && !shell->tray()->host_present(); };
    app = std::make_unique<App>(std::move(platform));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "veltrik: could not build the application: %s\n", e.what());
    return 1;
  }
  auto make_tray = [balloons](std::vector<TrayMenuItem> menu, TrayHandlers handlers) {
    auto made = std::make_unique<win32::Win32TrayIcon>(std::move(menu), std::move(handlers));
    balloons->attach(made.get());
    return std::unique_ptr<TrayIcon>(std::move(made));
  };
  shell = std::make_unique<Shell>(ShellParts{*app, pages, make_tray, instance}, first);

  // The icon leaves the notification area with us, and what we still offer on the clipboard
  // is rendered for the programs that read it later. A run cut short may still hold the
  // clipboard: then it is left as it is.
  auto finish = [&](int code) {
    balloons->attach(nullptr);
    if (!app->flow().running()) desktop.clipboard.reset();
    shell.reset();
    end_process(code);
  };
  SessionWatch session({[&] {
                          if (shell && shell->quit_signal()) end_process(0);
                        },
                        [&] { finish(0); }},
                       [&main](std::function<void()> task) { return (*main)->post(std::move(task)).ok(); });

  // The loop's first act, before any other event.
  (*main)->post([&] {
    if (const Status started = shell->start(); !started) {
      std::fprintf(stderr, "veltrik: setup failed: %s\n", started.error().report().c_str());
      end_process(1);
    }
  });
  finish(loop.run());
  return 0; // not reached: finish ends the process
}

} // namespace vl::win
