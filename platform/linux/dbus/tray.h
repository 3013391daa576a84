#pragma once
// The tray icon behind the TrayIcon port: a StatusNotifierItem (sni_item) with a
// com.canonical.dbusmenu menu the program exports itself (dbusmenu_export), or an XEmbed
// icon (gtk/xembed_tray_icon) where no StatusNotifierWatcher exists at start.
#include <string>
#include <vector>

#include <gio/gio.h>

#include "common/error.h"
#include "core/shell_ports.h"
#include "core/tray_menu.h"
#include "platform/linux/dbus/dbusmenu_export.h"
#include "platform/linux/dbus/sni_item.h"
#include "platform/linux/gtk/gtk_tray_menu.h"
#include "platform/linux/gtk/xembed_tray_icon.h"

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
  bool registered() const { return item_.registered(); }
  // Whether a StatusNotifierItem host or an XEmbed tray was there at start().
  bool host_present() const override { return host_present_; }
  std::string trays_sought() const override { return "no StatusNotifierItem host, no XEmbed tray"; }
  // Sends whatever is still queued on the bus (before the process ends).
  void flush() override;

private:
  Status start_on_bus();
  void start_xembed();
  // Takes the current menu; true when it changed (hosts are then told to read it again).
  bool refresh_menu();

  std::vector<TrayMenuItem> items_;
  Handlers handlers_;
  GtkTrayMenu gtk_menu_;
  DbusMenuExport menu_export_;
  SniItem item_;
  XembedTrayIcon xembed_;
  GDBusConnection* bus_ = nullptr;
  bool sni_ = false, started_ = false, host_present_ = false;
};

} // namespace vl::linux_shell
