#pragma once
// The window operations of the core on Windows: the page host's two windows, or, without the
// WebView2 Runtime, a message box for Settings… and no progress window.
#include <functional>
#include <string>
#include <vector>

#include "core/window_host.h"
#include "platform/windows/app/settings_notice.h"
#include "platform/windows/webview2/page_host.h"

namespace vl::win {

// Lives until the process ends: the notice's thread refers to it while the box is open.
class Win32WindowHost final : public WindowHost {
public:
  // `exit` asks the message loop to end with a code; false when it cannot. `pages`: none
  // without the runtime.
  explicit Win32WindowHost(std::function<bool(int)> exit, wv2::WebView2PageHost* pages = nullptr)
      : exit_(std::move(exit)), pages_(pages) {}

  bool show_settings() override;
  bool show_overlay() override { return pages_ && pages_->show_overlay(); }
  bool hide_overlay() override { return pages_ && pages_->hide(WindowLabel::Progress); }
  // Windows has no such notion: only whether the window is there.
  bool overlay_on_all_workspaces() override { return pages_ && pages_->window(WindowLabel::Progress); }
  Result<CursorInfo> cursor_and_monitors() override;
  Status spawn_detached(const std::vector<std::string>& argv) override;
  bool request_exit(int code) override { return exit_(code); }

private:
  std::function<bool(int)> exit_;
  wv2::WebView2PageHost* pages_;
  SettingsNotice notice_;
};

// One argument as CreateProcess's command line splits it back (quotes and backslashes).
std::string quote_argument(const std::string& arg);
std::string command_line_of(const std::vector<std::string>& argv);

} // namespace vl::win
