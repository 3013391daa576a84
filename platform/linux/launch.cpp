#include "platform/linux/launch.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "common/config.h"
#include "common/diag.h"
#include "core/app.h"
#include "core/command_line.h"
#include "hotkey/enhance_flow.h"
#include "platform/linux/dbus/single_instance.h"
#include "platform/linux/dbus/tray.h"
#include "platform/linux/gtk/web_shell.h"

namespace vl::linux_shell {

namespace {

// The same paths the tray and the hotkey take.
void handle_request(App& app, WebShell& shell, LaunchRequest request, PressPairing* presses) {
  switch (request) {
  case LaunchRequest::Settings: handle_tray_menu_event("settings", app.state(), app.tray_actions()); break;
  case LaunchRequest::Quit: handle_tray_menu_event("quit", app.state(), app.tray_actions()); break;
  case LaunchRequest::Enhance:
    if (presses && !presses->from_request(std::chrono::steady_clock::now())) {
      diag(kPressSeenTwice);
      break;
    }
    // The compositor's binding under Wayland: as a press, the pill's page comes back at once.
    app.flow().on_hotkey_event(HotkeyState::Pressed);
    shell.prepare(WindowLabel::Progress);
    break;
  default: break;
  }
}

} // namespace

int launch(int argc, char** argv, EntryOptions options) {
  auto request = parse_command_line(std::vector<std::string>(argv + 1, argv + argc));
  if (auto code = answer_by_itself(request)) return *code;

  SingleInstance instance;
  const SingleInstance::Role role = options.single_instance ? instance.claim(*request) : SingleInstance::Role::Alone;
  if (role == SingleInstance::Role::Forwarded) return 0;
  if (*request == LaunchRequest::Quit) {
    std::fputs(kNothingToQuit, stderr);
    return 0;
  }

  auto started = std::move(options.on_started);
  options.on_started = [&instance, first = *request, started](RunningDesktop& running) {
    App& app = running.app;
    if (running.tray && !running.tray->host_present()) {
      // Without a tray the settings window is the only way in.
      diag("[tray] no system tray (no StatusNotifierItem host, no XEmbed tray): showing the settings window");
      app.tray_actions().show_settings();
    }
    WebShell& shell = running.shell;
    PressPairing* presses = running.presses;
    handle_request(app, shell, first, presses);
    instance.serve([&app, &shell, presses](LaunchRequest r) { handle_request(app, shell, r, presses); });
    if (started) started(running);
  };
  return run_desktop(std::move(options));
}

} // namespace vl::linux_shell
