#pragma once
// The tray menu as a GTK menu: shown by the XEmbed icon, and for a StatusNotifierItem host
// that asks the program to show the menu itself.
#include <functional>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "core/tray_menu.h"

namespace vl::linux_shell {

class GtkTrayMenu {
public:
  using Chosen = std::function<void(const std::string& id)>;
  explicit GtkTrayMenu(Chosen chosen) : chosen_(std::move(chosen)) {}
  ~GtkTrayMenu() { drop(); }
  GtkTrayMenu(const GtkTrayMenu&) = delete;
  GtkTrayMenu& operator=(const GtkTrayMenu&) = delete;

  // The menu for `items`, built on first use and kept until drop().
  GtkWidget* widget(const std::vector<TrayMenuItem>& items);
  // Forgets the built menu (the items changed).
  void drop();
  // Shows it where the pointer is; for a request that came with no input event.
  void popup_without_event(const std::vector<TrayMenuItem>& items);

private:
  GtkWidget* build(const std::vector<TrayMenuItem>& items);
  static void on_item_activated(GtkMenuItem* item, gpointer data);

  Chosen chosen_;
  GtkWidget* menu_ = nullptr;
};

} // namespace vl::linux_shell
