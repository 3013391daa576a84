/*
 * Shows the tray icon as a StatusNotifierItem when a watcher is on the session bus, and otherwise
 * as an XEmbed icon. items_ holds the menu model that the GTK menu and the D-Bus export share. The
 * constructor connects each part's callbacks to handlers_, and the members are declared in the
 * order the constructor needs, so items_ and handlers_ exist before the parts that use them.
 */
#include "platform/linux/dbus/tray.h"

#include "common/diag.h"
#include "platform/linux/x11/xembed_probe.h"

namespace vl::linux_shell {

Tray::Tray(std::vector<TrayMenuItem> model, Handlers handlers)
    : items_(std::move(model)), handlers_(std::move(handlers)),
      gtk_menu_([this](const std::string& id) { handlers_.menu(id); }),
      menu_export_(items_, {[this](const std::string& id) { handlers_.menu(id); }, [this] { return refresh_menu(); }}),
      item_(DbusMenuExport::kPath,
            {[this](TrayPointer p) { handlers_.pointer(p); }, [this] { gtk_menu_.popup_without_event(items_); },
             [this] { sni_ = true; }, [this] { xembed_.hide(); }}),
      xembed_({[this] { handlers_.pointer(TrayPointer::LeftRelease); },
               [this] {
                 // Takes the current model first, so the XEmbed menu is built from it rather than
                 // from a dropped, stale widget.
                 refresh_menu();
                 return gtk_menu_.widget(items_);
               }}) {}

Tray::~Tray() {
  if (bus_) g_object_unref(bus_);
}

const char* Tray::mode() const {
  if (!started_) return "none";
  return sni_ ? "sni" : "xembed";
}

// started_ is set before any bus work, so a second call does nothing even after a failure; an
// empty model leaves started_ false.
Status Tray::start() {
  if (started_) return {};
  if (items_.empty()) return Error("the tray menu is empty");
  started_ = true;

  GError* err = nullptr;
  bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!bus_) {
    diag(std::string("[tray] no session bus (") + err->message + "); using the XEmbed tray icon");
    g_error_free(err);
    // Without a bus, host_present_ comes only from the XEmbed probe, even when no XEmbed icon
    // could start.
    start_xembed();
    host_present_ = xembed_tray_present();
    return {};
  }
  return start_on_bus();
}

// The item and menu objects are exported before the name is claimed, so a host that sees the name
// can reach both objects; the watch is kept even when XEmbed starts, so a later watcher switches
// to sni_ and hides the XEmbed icon.
Status Tray::start_on_bus() {
  if (Status s = item_.publish(bus_); !s) return s;
  if (Status s = menu_export_.publish(bus_); !s) return s;
  item_.claim_name();
  const bool has_watcher = item_.watcher_present();
  sni_ = has_watcher;
  host_present_ = has_watcher || xembed_tray_present();
  if (!has_watcher) start_xembed();
  item_.follow_watcher();
  return {};
}

void Tray::start_xembed() {
  if (xembed_possible()) xembed_.start();
}

bool Tray::refresh_menu() {
  if (!handlers_.current_menu) return false;
  auto now = handlers_.current_menu();
  // An empty model from the handler is ignored, and the previous one is kept.
  if (now.empty() || now == items_) return false;
  items_ = std::move(now);
  gtk_menu_.drop();
  menu_export_.update(items_);
  return true;
}

void Tray::flush() {
  if (bus_) g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
}

} // namespace vl::linux_shell
