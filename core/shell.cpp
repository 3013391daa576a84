/*
 * Turns launch requests and quit signals into the same actions the tray menu and hotkey take.
 * claim_instance runs before any Shell exists. The constructor links the page host to the app's
 * router and busy check. start must then run on the event loop before handle is called: it builds
 * both windows and the tray, applies the no-tray fallback, runs the first request and only then
 * serves later starts.
 */
#include "core/shell.h"

#include <cstdio>

#include "common/diag.h"
#include "core/app.h"
#include "hotkey/enhance_flow.h"

namespace vl {

// Any label other than Settings gives "progress".
const char* label_name(WindowLabel label) { return label == WindowLabel::Settings ? "settings" : "progress"; }

std::optional<int> claim_instance(InstanceChannel* channel, LaunchRequest request) {
  // Only a Forwarded claim ends this process here; Primary and Alone fall through, and a null
  // channel skips the claim.
  if (channel && channel->claim(request) == InstanceChannel::Role::Forwarded) return 0;
  if (request == LaunchRequest::Quit) {
    std::fputs(kNothingToQuit, stderr);
    return 0;
  }
  return std::nullopt;
}

Shell::Shell(ShellParts parts, LaunchRequest first) : p_(std::move(parts)), first_(first) {
  p_.pages.set_router(&p_.app.router());
  // The check asks the flow on every call, so pages are held for exactly as long as a run is in
  // progress; it keeps a reference to the app, which must outlive the page host's use of it.
  p_.pages.set_busy_check([&app = p_.app] { return app.flow().running(); });
}

Shell::~Shell() = default;

Status Shell::start() {
  App& app = p_.app;
  p_.pages.create_windows();
  // The setup step calls this lambda to build the tray; tray_ is set inside it, so the
  // host_present check after a successful setup relies on it having run.
  const Status setup = app.setup([this, &app]() -> Status {
    const TrayActions actions = app.tray_actions();
    TrayHandlers handlers{[&app, actions](const std::string& id) { handle_tray_menu_event(id, app.state(), actions); },
                          [actions](TrayPointer ev) { handle_tray_event(ev, actions); }, current_tray_menu};
    tray_ = p_.make_tray(current_tray_menu(), std::move(handlers));
    return tray_->start();
  });
  if (!setup) return setup;
  if (!tray_->host_present()) {
    // Without a tray the settings window is the only way in.
    diag("[tray] no system tray (" + tray_->trays_sought() + "): showing the settings window");
    app.tray_actions().show_settings();
  }
  // The first request runs before serve is called, so requests from later starts, which serve
  // replays in order, cannot overtake it.
  handle(first_);
  if (p_.instance) p_.instance->serve([this](LaunchRequest r) { handle(r); });
  return {};
}

void Shell::handle(LaunchRequest request) {
  App& app = p_.app;
  switch (request) {
  case LaunchRequest::Settings: handle_tray_menu_event("settings", app.state(), app.tray_actions()); break;
  case LaunchRequest::Quit: handle_tray_menu_event("quit", app.state(), app.tray_actions()); break;
  case LaunchRequest::Enhance: {
    const auto& admit = app.desktop().admit_enhance_request;
    // A desktop without an admission hook always admits; one that declines drops the request
    // without touching the flow.
    if (admit && !admit()) break;
    // As a press: the pill's page comes back at once.
    app.flow().on_hotkey_event(HotkeyState::Pressed);
    p_.pages.prepare(WindowLabel::Progress);
    break;
  }
  default: break;
  }
}

bool Shell::quit_signal() {
  // The first signal starts the quit and returns false; any later signal returns true, since the
  // flag is never cleared.
  if (quit_asked_) return true;
  quit_asked_ = true;
  diag("[quit] quit signal received");
  handle_tray_menu_event("quit", p_.app.state(), p_.app.tray_actions());
  return false;
}

} // namespace vl
