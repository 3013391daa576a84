#pragma once
// The StatusNotifierItem on the session bus: the icon object, its bus name, and its
// registration with every StatusNotifierWatcher that appears.
#include <functional>
#include <string>

#include <gio/gio.h>

#include "common/error.h"
#include "core/tray_menu.h"

namespace vl::linux_shell {

class SniItem {
public:
  struct Events {
    std::function<void(TrayPointer)> pointer;
    std::function<void()> show_menu;        // a host without dbusmenu asks us to show it
    std::function<void()> watcher_appeared; // (again): registration follows
    std::function<void()> registered;       // a watcher accepted the item
  };
  // The object path of the menu the item names.
  SniItem(const char* menu_path, Events events) : menu_path_(menu_path), events_(std::move(events)) {}
  ~SniItem();
  SniItem(const SniItem&) = delete;
  SniItem& operator=(const SniItem&) = delete;

  // Exports the item object on `bus`.
  Status publish(GDBusConnection* bus);
  // Takes the item's bus name (after its menu is exported too).
  void claim_name();
  bool watcher_present() const;
  // Registers now if a watcher is there, and again whenever one (re)appears.
  void follow_watcher();
  bool registered() const { return registered_; }

  struct Access;

private:
  void register_with_watcher();

  const char* menu_path_;
  Events events_;
  GDBusConnection* bus_ = nullptr;
  std::string bus_name_;
  guint reg_ = 0, watch_ = 0;
  bool registered_ = false;
};

} // namespace vl::linux_shell
