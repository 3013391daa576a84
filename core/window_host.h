#pragma once
#include <string>
#include <vector>

#include "common/error.h"

namespace vl {

struct MonitorInfo {
  double x = 0, y = 0, width = 0, height = 0; // physical pixels, whole area
  double scale = 1;
};

struct CursorInfo {
  double x = 0, y = 0;               // physical pixels
  std::vector<MonitorInfo> monitors; // in the system's enumeration order
};

// Window operations the core's commands need. Called on the UI thread.
class WindowHost {
public:
  virtual ~WindowHost() = default;
  // Return false when the window does not exist; failures to show/focus are ignored.
  virtual bool show_settings() = 0;
  virtual bool show_overlay() = 0; // without activating, not moving or resizing
  virtual bool hide_overlay() = 0;
  virtual bool overlay_on_all_workspaces() = 0;
  // Cursor position; an error with the shell's text when it cannot be had.
  virtual Result<CursorInfo> cursor_and_monitors() = 0;
  // Starts a program with a fixed argument list, not waited for. Error: the system's text.
  virtual Status spawn_detached(const std::vector<std::string>& argv) = 0;
  // Asks the event loop to exit with `code`; false when the request cannot be delivered.
  virtual bool request_exit(int code) = 0;
};

} // namespace vl
