#pragma once
// What the program's shell needs of the desktop beyond the run's services: the pages'
// windows, the tray icon, the one-instance channel and the event loop. Each platform
// implements them; core/shell.* decides with them.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/ports.h"
#include "core/command_line.h"
#include "core/tray_menu.h"

namespace vl {

class CommandRouter;

enum class WindowLabel { Settings, Progress };
const char* label_name(WindowLabel label); // "settings" / "progress"

// The two page windows and the bridge to their pages; broadcasts events to both.
class PageHost : public EventSink {
public:
  // Page commands go here once set; before that they are answered "not found".
  virtual void set_router(const CommandRouter* router) = 0;
  // While this says a run is in progress no page is released.
  virtual void set_busy_check(std::function<bool()> busy) = 0;
  // Creates both windows hidden and starts loading their pages. UI thread, once.
  virtual void create_windows() = 0;
  // Makes sure the window's page is there or loading. UI thread.
  virtual void prepare(WindowLabel label) = 0;
};

struct TrayHandlers {
  std::function<void(const std::string& id)> menu; // a menu item was chosen
  std::function<void(TrayPointer)> pointer;        // a pointer event on the icon
  // The menu as it should look now; asked each time the menu is about to open.
  std::function<std::vector<TrayMenuItem>()> current_menu;
};

class TrayIcon {
public:
  virtual ~TrayIcon() = default;
  // Shows the icon and its menu. UI thread, once.
  virtual Status start() = 0;
  // Whether a tray took the icon at start(): without one the settings window is the way in.
  virtual bool host_present() const = 0;
  // The kinds of tray looked for, for the line that says none was there.
  virtual std::string trays_sought() const = 0;
  // Sends what is still queued (before the process ends).
  virtual void flush() = 0;
};

// One Veltrik per user session: a later start hands its request to the first.
class InstanceChannel {
public:
  enum class Role {
    Primary,   // this process serves later starts
    Forwarded, // another process got the request
    Alone,     // no channel: runs without the guarantee
  };
  virtual ~InstanceChannel() = default;
  // Before the windows exist.
  virtual Role claim(LaunchRequest request) = 0;
  // Primary: later starts' requests on the UI thread; those that came earlier now, in order.
  virtual void serve(std::function<void(LaunchRequest)> handler) = 0;
};

// The one loop on the UI thread; work reaches it through MainThread::post.
class EventLoop {
public:
  virtual ~EventLoop() = default;
  // Runs until an exit is requested (WindowHost::request_exit); returns its code.
  virtual int run() = 0;
};

} // namespace vl
