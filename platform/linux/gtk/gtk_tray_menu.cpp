/*
 * Builds a GTK menu from tray items and keeps it until drop(), holding its own reference to it.
 * widget() returns the kept menu whatever items are passed, so callers must drop() when the items
 * change. Each item that is neither separator nor submenu stores its id on the widget and passes
 * it to the chosen callback when activated.
 */
#include "platform/linux/gtk/gtk_tray_menu.h"

namespace vl::linux_shell {

GtkWidget* GtkTrayMenu::widget(const std::vector<TrayMenuItem>& items) {
  if (menu_) return menu_;
  menu_ = build(items);
  // Sinking the floating reference makes this object the menu's owner; drop() destroys it and then
  // releases that reference.
  g_object_ref_sink(menu_);
  return menu_;
}

void GtkTrayMenu::drop() {
  if (!menu_) return;
  gtk_widget_destroy(menu_);
  g_object_unref(menu_);
  menu_ = nullptr;
}

void GtkTrayMenu::popup_without_event(const std::vector<TrayMenuItem>& items) {
  // A D-Bus call carries no input event, which the newer popup calls insist on.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_menu_popup(GTK_MENU(widget(items)), nullptr, nullptr, nullptr, nullptr, 0, GDK_CURRENT_TIME);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

GtkWidget* GtkTrayMenu::build(const std::vector<TrayMenuItem>& items) {
  GtkWidget* menu = gtk_menu_new();
  for (const auto& item : items) {
    GtkWidget* w = nullptr;
    if (item.kind == TrayMenuItem::Kind::Separator) {
      w = gtk_separator_menu_item_new();
    } else {
      w = gtk_menu_item_new_with_label(item.label.c_str());
      if (item.kind == TrayMenuItem::Kind::Submenu) {
        // Submenus are built recursively, so their items connect to the same handler with this
        // object.
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(w), build(item.children));
      } else {
        // The id is copied and freed together with the item widget.
        g_object_set_data_full(G_OBJECT(w), "vl-item-id", g_strdup(item.id.c_str()), g_free);
        g_signal_connect(w, "activate", G_CALLBACK(on_item_activated), this);
      }
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), w);
  }
  gtk_widget_show_all(menu);
  return menu;
}

void GtkTrayMenu::on_item_activated(GtkMenuItem* item, gpointer data) {
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "vl-item-id"));
  if (id) static_cast<GtkTrayMenu*>(data)->chosen_(id);
}

} // namespace vl::linux_shell
