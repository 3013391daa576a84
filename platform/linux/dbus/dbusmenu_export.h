#pragma once
// The tray menu exported as com.canonical.dbusmenu, for StatusNotifierItem hosts that draw
// the menu themselves.
#include <functional>
#include <string>
#include <vector>

#include <gio/gio.h>

#include "common/error.h"
#include "core/tray_menu.h"
#include "platform/linux/dbus/dbusmenu_model.h"

namespace vl::linux_shell {

class DbusMenuExport {
public:
  inline static constexpr const char* kPath = "/MenuBar";

  struct Events {
    std::function<void(const std::string& id)> chosen;
    // The menu is about to open: the owner may call update(); true when it did.
    std::function<bool()> opening;
  };
  DbusMenuExport(const std::vector<TrayMenuItem>& items, Events events) : model_(items), events_(std::move(events)) {}
  ~DbusMenuExport();
  DbusMenuExport(const DbusMenuExport&) = delete;
  DbusMenuExport& operator=(const DbusMenuExport&) = delete;

  Status publish(GDBusConnection* bus);
  // A new menu: hosts are told to read it again.
  void update(const std::vector<TrayMenuItem>& items);

  struct Access;

private:
  DbusMenuModel model_;
  Events events_;
  GDBusConnection* bus_ = nullptr;
  guint reg_ = 0;
  guint32 revision_ = 1;
};

} // namespace vl::linux_shell
