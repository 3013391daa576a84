#pragma once
// The program around the core, the same on every desktop: the one-instance rule, the start
// order, the requests of later starts, the no-tray fallback and quitting on a signal. The
// platform entry makes the ports and runs the loop.
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "common/error.h"
#include "core/command_line.h"
#include "core/shell_ports.h"

namespace vl {

class App;

// Before anything is built: hands the request to a running instance (0), or answers a --quit
// that finds none (0, kNothingToQuit on standard error). Nothing: this process runs.
// `channel` null: no one-instance rule.
std::optional<int> claim_instance(InstanceChannel* channel, LaunchRequest request);

struct ShellParts {
  App& app;
  PageHost& pages;
  // Makes the tray icon for the core's handlers; UI thread, during the setup step.
  std::function<std::unique_ptr<TrayIcon>(std::vector<TrayMenuItem>, TrayHandlers)> make_tray;
  InstanceChannel* instance = nullptr; // null: later starts are not served
};

class Shell {
public:
  Shell(ShellParts parts, LaunchRequest first);
  ~Shell();

  // The loop's first act: both windows (hidden, pages loading), the setup step with the tray,
  // the no-tray fallback, the first request, then later starts' requests.
  Status start();
  // A request from the command line of this or a later start: the paths the tray and the
  // hotkey take.
  void handle(LaunchRequest request);
  // SIGTERM, SIGINT or the session ending: the first quits like the tray's Quit; true when
  // a second one comes while quitting and the process should end at once.
  bool quit_signal();
  // Null until the setup step built it.
  TrayIcon* tray() const { return tray_.get(); }

private:
  ShellParts p_;
  LaunchRequest first_;
  std::unique_ptr<TrayIcon> tray_;
  bool quit_asked_ = false;
};

} // namespace vl
