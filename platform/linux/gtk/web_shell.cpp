// The page host's construction, teardown and lookups. Its jobs live beside it:
// web_context (WebKit context, scripts, security), page_bridge (the pages' calls),
// page_lifecycle (load, ready, release, replay) and page_windows (the two windows).
#include "platform/linux/gtk/web_shell.h"

#include "platform/linux/gtk/web_shell_parts.h"

namespace vl::linux_shell {

WebShell::WebShell(GMainThread& main, Options options) : main_(main), options_(std::move(options)) {}

WebShell::~WebShell() {
  if (composited_handler_) g_signal_handler_disconnect(gdk_screen_get_default(), composited_handler_);
  for (auto* v : {settings_.get(), progress_.get()}) {
    if (!v) continue;
    release_view(*v);
    g_signal_handlers_disconnect_by_data(v->window, v);
    gtk_widget_destroy(GTK_WIDGET(v->window));
  }
  // After the views: releasing the last one sets it.
  if (trim_timer_) g_source_remove(trim_timer_);
}

WebShell::View* WebShell::view_of(WindowLabel label) const {
  return label == WindowLabel::Settings ? settings_.get() : progress_.get();
}

GtkWindow* WebShell::window(WindowLabel label) const {
  const View* v = view_of(label);
  return v ? v->window : nullptr;
}

WebKitWebView* WebShell::view(WindowLabel label) const {
  const View* v = view_of(label);
  return v ? v->web : nullptr;
}

bool WebShell::page_loaded(WindowLabel label) const {
  const View* v = view_of(label);
  return v && v->loaded;
}

} // namespace vl::linux_shell
