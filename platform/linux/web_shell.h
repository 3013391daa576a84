#pragma once
// The two windows and their web views, the page bridge and the event broadcast.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "common/ports.h"
#include "core/command_router.h"
#include "platform/linux/gmain_thread.h"

namespace vl::linux_shell {

enum class WindowLabel { Settings, Progress };
const char* label_name(WindowLabel label); // "settings" / "progress"

class WebShell final : public EventSink {
public:
  struct Options {
    bool inspectable = false;               // context menu, dev tools, page console on stdout
    std::vector<std::string> start_scripts; // extra document-start scripts
  };

  WebShell(GMainThread& main, Options options);
  ~WebShell() override;
  WebShell(const WebShell&) = delete;
  WebShell& operator=(const WebShell&) = delete;

  // Page commands go here once set; before that they are answered "not found".
  void set_router(const CommandRouter* router) { router_ = router; }

  // Creates both windows hidden and starts loading their pages. UI thread, once.
  void create_windows();

  // nullptr before create_windows().
  GtkWindow* window(WindowLabel label) const;
  WebKitWebView* view(WindowLabel label) const;
  bool page_loaded(WindowLabel label) const;

  // Shows the settings window, brings it to the front and gives it the focus.
  bool present_settings();
  // Shows the overlay without activating it, without moving or resizing it.
  bool show_overlay();
  bool hide(WindowLabel label);
  bool stick_overlay();

  // Any thread; delivered on the UI thread to every view.
  void emit(std::string_view name, const nlohmann::json& payload) override;

  struct View;

private:
  void build_view(View& v, WebKitSettings* settings, WebKitWebView* related);
  void answer_window_op(View& v, const std::string& op, const Json& args, const Reply& reply);
  void apply_opaque_look();

  friend struct ShellAccess;
  GMainThread& main_;
  Options options_;
  const CommandRouter* router_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  std::unique_ptr<View> settings_;
  std::unique_ptr<View> progress_;
  gulong composited_handler_ = 0;
};

} // namespace vl::linux_shell
