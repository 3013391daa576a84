#pragma once
// The WebKitGTK page host: the two windows and their web views, the page bridge and the
// event broadcast. Its parts: web_context, page_bridge, page_lifecycle, page_windows.
// The windows live as long as the program; a web view (and with the last one the web
// context, so WebKit's web and network processes end) only while its page is needed.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "common/ports.h"
#include "core/command_router.h"
#include "core/run_replay.h"
#include "core/shell_ports.h"
#include "platform/linux/gtk/gmain_thread.h"

namespace vl::linux_shell {

class WebShell final : public PageHost {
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
  void set_router(const CommandRouter* router) override { router_ = router; }

  // While this says a run is in progress no view is released.
  void set_busy_check(std::function<bool()> busy) override { busy_ = std::move(busy); }

  // How long a page stays after its window was hidden (or created without being shown).
  static constexpr std::chrono::milliseconds kDefaultReleaseDelay{45'000};
  void set_release_delay(std::chrono::milliseconds delay);

  // Creates both windows hidden and starts loading their pages. UI thread, once.
  void create_windows() override;

  // Makes sure the window has its web view, its page loading. UI thread.
  void prepare(WindowLabel label) override;
  // Runs `then` once the page's scripts have run (at once when they have), with the view;
  // with nullptr when the view is released first. Creates the view when there is none.
  void when_ready(WindowLabel label, std::function<void(WebKitWebView*)> then);

  // nullptr before create_windows() / while the page is released.
  GtkWindow* window(WindowLabel label) const;
  WebKitWebView* view(WindowLabel label) const;
  bool page_loaded(WindowLabel label) const;
  bool has_context() const { return context_ != nullptr; }
  // True from a release of the last page until the engine pages are dropped after it.
  bool drop_pending() const { return trim_timer_ != 0; }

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
  // page_lifecycle.cpp
  void ensure_context();
  void ensure_view(View& v);
  void attach_view(View& v);
  void release_view(View& v);
  void release_context_if_unused();
  void start_load(View& v);
  void schedule_release(View& v);
  void page_ready(View& v);
  // page_windows.cpp
  void build_window(View& v);
  void shape_pill_window();
  void answer_window_op(View& v, const std::string& op, const Json& args, const Reply& reply);
  Result<Json> set_size(View& v, const Json& args);
  void apply_opaque_look();
  // web_shell.cpp
  View* view_of(WindowLabel label) const;

  friend struct ShellAccess;
  GMainThread& main_;
  Options options_;
  const CommandRouter* router_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  std::unique_ptr<View> settings_;
  std::unique_ptr<View> progress_;
  gulong composited_handler_ = 0;
  bool overlay_layer_ = false; // the pill is a layer surface the compositor places
  std::function<bool()> busy_;
  std::chrono::milliseconds release_delay_ = kDefaultReleaseDelay;
  RunReplay replay_;
  guint trim_timer_ = 0; // drops the engine's pages a little after the last view went
};

} // namespace vl::linux_shell
