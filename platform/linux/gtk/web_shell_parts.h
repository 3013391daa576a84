#pragma once
// Inside the page host: one window's state and the signal handlers, shared by its parts
// (web_context, page_bridge, page_lifecycle, page_windows). Not for other code.
#include <functional>
#include <string>
#include <vector>

#include "platform/linux/gtk/web_shell.h"

namespace vl::linux_shell {

struct WebShell::View {
  WebShell* shell = nullptr;
  WindowLabel label = WindowLabel::Settings;
  GtkWindow* window = nullptr;                 // lives as long as the program
  WebKitWebView* web = nullptr;                // only while the page is needed
  WebKitUserContentManager* content = nullptr; // with `web`
  bool loaded = false;
  bool ready = false;                                       // the page's scripts have run
  std::vector<std::string> held;                            // event scripts waiting for `ready`
  std::vector<std::function<void(WebKitWebView*)>> waiting; // when_ready callers
  guint release_timer = 0;
  guint load_timer = 0; // a load that has not finished in time is started again
  int load_attempts = 0;
  int requested_w = 0, requested_h = 0; // last set_size of the overlay
  gint64 last_crash = 0;                // monotonic µs of the last web process end
};

void run_script(WebKitWebView* web, const std::string& script);

// The GTK and WebKit signal handlers, each with the View (or the shell) as its data.
struct ShellAccess {
  // page_bridge.cpp
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer data);
  // page_lifecycle.cpp
  static void on_ready_message(WebKitUserContentManager*, JSCValue*, gpointer data);
  static void on_window_shown(GtkWidget*, gpointer data);
  static void on_window_hidden(GtkWidget*, gpointer data);
  static gboolean on_release_due(gpointer data);
  static gboolean on_trim_due(gpointer data);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data);
  static gboolean on_load_overdue(gpointer data);
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data);
  static void on_process_terminated(WebKitWebView* web, WebKitWebProcessTerminationReason reason, gpointer data);
  // page_windows.cpp
  static gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer);
  static void on_composited_changed(GdkScreen*, gpointer data);
};

} // namespace vl::linux_shell
