#pragma once
// The tray icon where no StatusNotifierWatcher exists: a GtkStatusIcon in an XEmbed tray.
#include <functional>

#include <gtk/gtk.h>

namespace vl::linux_shell {

class XembedTrayIcon {
public:
  struct Events {
    std::function<void()> activated;
    std::function<GtkWidget*()> menu; // the menu to pop up, as it should look now
  };
  explicit XembedTrayIcon(Events events) : events_(std::move(events)) {}
  ~XembedTrayIcon();
  XembedTrayIcon(const XembedTrayIcon&) = delete;
  XembedTrayIcon& operator=(const XembedTrayIcon&) = delete;

  // Shows the icon; only on an X11 display (see xembed_possible). Once.
  void start();
  // Hides it for good (a StatusNotifierItem host took over).
  void hide();

private:
  static void on_activate(GtkStatusIcon*, gpointer data);
  static void on_popup(GtkStatusIcon* icon, guint button, guint time, gpointer data);

  Events events_;
  GtkStatusIcon* icon_ = nullptr;
};

} // namespace vl::linux_shell
