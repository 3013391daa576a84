/*
 * Shows the program's icon as a GtkStatusIcon and passes its clicks to the Events callbacks given
 * at construction. A click calls activated, and a menu request pops up whatever menu() returns at
 * that moment. start creates the icon only once, while hide just makes it invisible and keeps the
 * object until destruction.
 */
#include "platform/linux/gtk/xembed_tray_icon.h"

#include "platform/linux/gtk/app_icon.h"

// GtkStatusIcon is deprecated, and the only way GTK 3 speaks XEmbed.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace vl::linux_shell {

XembedTrayIcon::~XembedTrayIcon() {
  if (icon_) g_object_unref(icon_);
}

void XembedTrayIcon::start() {
  if (icon_) return;
  GdkPixbuf* pixbuf = app_icon_pixbuf(48);
  icon_ = gtk_status_icon_new_from_pixbuf(pixbuf);
  g_signal_connect(icon_, "activate", G_CALLBACK(on_activate), this);
  g_signal_connect(icon_, "popup-menu", G_CALLBACK(on_popup), this);
  g_object_unref(pixbuf);
}

void XembedTrayIcon::hide() {
  if (icon_) gtk_status_icon_set_visible(icon_, FALSE);
}

void XembedTrayIcon::on_activate(GtkStatusIcon*, gpointer data) {
  static_cast<XembedTrayIcon*>(data)->events_.activated();
}

void XembedTrayIcon::on_popup(GtkStatusIcon* icon, guint button, guint time, gpointer data) {
  GtkWidget* menu = static_cast<XembedTrayIcon*>(data)->events_.menu();
  // The icon is passed as data to GTK's status-icon positioning function, so the menu opens beside
  // the icon.
  gtk_menu_popup(GTK_MENU(menu), nullptr, nullptr, gtk_status_icon_position_menu, icon, button, time);
}

} // namespace vl::linux_shell

G_GNUC_END_IGNORE_DEPRECATIONS
