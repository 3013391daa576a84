#pragma once
#include "core/window_host.h"
#include "platform/linux/gtk/gmain_thread.h"
#include "platform/linux/gtk/web_shell.h"

namespace vl::linux_shell {

// WindowHost over the GTK windows of WebShell and the GDK seat and monitors.
class GtkWindowHost final : public WindowHost {
public:
  GtkWindowHost(WebShell& shell, GMainThread& main) : shell_(shell), main_(main) {}

  bool show_settings() override { return shell_.present_settings(); }
  bool show_overlay() override { return shell_.show_overlay(); }
  bool hide_overlay() override { return shell_.hide(WindowLabel::Progress); }
  bool overlay_on_all_workspaces() override { return shell_.stick_overlay(); }
  Result<CursorInfo> cursor_and_monitors() override;
  Status spawn_detached(const std::vector<std::string>& argv) override;
  bool request_exit(int code) override;

  // The code given to the last successful request_exit (0 before any).
  int exit_code() const { return exit_code_; }

private:
  WebShell& shell_;
  GMainThread& main_;
  int exit_code_ = 0;
};

} // namespace vl::linux_shell
