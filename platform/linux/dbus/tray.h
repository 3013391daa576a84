#pragma once
// The tray icon: a StatusNotifierItem with a com.canonical.dbusmenu menu that the program
// exports itself, or an XEmbed icon where no StatusNotifierWatcher exists at start.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gio/gio.h>
#include <gtk/gtk.h>

#include "common/error.h"
#include "core/shell_ports.h"
#include "core/tray_menu.h"
#include "platform/linux/dbus/dbusmenu_model.h"

namespace vl::linux_shell {

class Tray final : public TrayIcon {
public:
  using Handlers = TrayHandlers;

  Tray(std::vector<TrayMenuItem> model, Handlers handlers);
  ~Tray() override;
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // Creates the icon and its menu. UI thread, once.
  Status start() override;

  // "sni" (a watcher exists or appeared), "xembed" (none yet) or "none" before start().
  const char* mode() const;
  // True once a watcher accepted the registration.
  bool registered() const { return registered_; }
  // Whether a StatusNotifierItem host or an XEmbed tray was there at start().
  bool host_present() const override { return host_present_; }
  std::string trays_sought() const override { return "no StatusNotifierItem host, no XEmbed tray"; }
  // Sends whatever is still queued on the bus (before the process ends).
  void flush() override;

  struct Access;

private:
  void register_with_watcher();
  // Takes the current menu; true when it changed (hosts are then told to read it again).
  bool refresh_menu();
  void start_xembed();
  GtkWidget* gtk_menu();

  std::vector<TrayMenuItem> items_;
  DbusMenuModel model_;
  Handlers handlers_;
  GDBusConnection* bus_ = nullptr;
  std::string bus_name_;
  guint item_reg_ = 0, menu_reg_ = 0, watch_ = 0;
  guint32 revision_ = 1;
  bool sni_ = false, registered_ = false, started_ = false, host_present_ = false;
  GtkStatusIcon* xembed_ = nullptr;
  GtkWidget* menu_ = nullptr;
};

} // namespace vl::linux_shell
