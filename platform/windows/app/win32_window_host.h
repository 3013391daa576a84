#pragma once
// The window operations of the core on Windows, while no page is hosted: Settings… is a
// message box, and there is no progress window.
#include <functional>
#include <string>
#include <vector>

#include "core/window_host.h"
#include "platform/windows/app/settings_notice.h"

namespace vl::win {

class Win32WindowHost final : public WindowHost {
public:
  // `exit` asks the message loop to end with a code; false when it cannot.
  explicit Win32WindowHost(std::function<bool(int)> exit) : exit_(std::move(exit)) {}

  bool show_settings() override;
  bool show_overlay() override { return false; }
  bool hide_overlay() override { return false; }
  bool overlay_on_all_workspaces() override { return false; }
  Result<CursorInfo> cursor_and_monitors() override;
  Status spawn_detached(const std::vector<std::string>& argv) override;
  bool request_exit(int code) override { return exit_(code); }

private:
  std::function<bool(int)> exit_;
  SettingsNotice notice_;
};

// One argument as CreateProcess's command line splits it back (quotes and backslashes).
std::string quote_argument(const std::string& arg);
std::string command_line_of(const std::vector<std::string>& argv);

} // namespace vl::win
