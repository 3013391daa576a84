#include "platform/linux/dbus/tray.h"

#include <unistd.h>

#include "common/diag.h"
#include "platform/linux/gtk/app_icon.h"
#include "platform/linux/x11/xembed_probe.h"

namespace vl::linux_shell {

namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";

constexpr const char* kIntrospection = R"XML(
<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg type="i" name="parentId" direction="in"/>
      <arg type="i" name="recursionDepth" direction="in"/>
      <arg type="as" name="propertyNames" direction="in"/>
      <arg type="u" name="revision" direction="out"/>
      <arg type="(ia{sv}av)" name="layout" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg type="ai" name="ids" direction="in"/>
      <arg type="as" name="propertyNames" direction="in"/>
      <arg type="a(ia{sv})" name="properties" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg type="i" name="id" direction="in"/>
      <arg type="s" name="name" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <method name="Event">
      <arg type="i" name="id" direction="in"/>
      <arg type="s" name="eventId" direction="in"/>
      <arg type="v" name="data" direction="in"/>
      <arg type="u" name="timestamp" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg type="a(isvu)" name="events" direction="in"/>
      <arg type="ai" name="idErrors" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg type="i" name="id" direction="in"/>
      <arg type="b" name="needUpdate" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg type="ai" name="ids" direction="in"/>
      <arg type="ai" name="updatesNeeded" direction="out"/>
      <arg type="ai" name="idErrors" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg type="a(ia{sv})" name="updatedProps"/>
      <arg type="a(ias)" name="removedProps"/>
    </signal>
    <signal name="LayoutUpdated"><arg type="u" name="revision"/><arg type="i" name="parent"/></signal>
    <signal name="ItemActivationRequested"><arg type="i" name="id"/><arg type="u" name="timestamp"/></signal>
  </interface>
</node>)XML";

std::vector<std::string> string_list(GVariant* as) {
  std::vector<std::string> out;
  GVariantIter it;
  const char* s = nullptr;
  g_variant_iter_init(&it, as);
  while (g_variant_iter_next(&it, "&s", &s)) out.emplace_back(s);
  return out;
}

GVariant* icon_pixmaps() {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
  for (int size : {16, 22, 24, 32, 48, 64}) {
    const std::vector<uint8_t> argb = app_icon_argb(size);
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    g_variant_builder_add(&b, "(ii@ay)", size, size, bytes);
  }
  return g_variant_builder_end(&b);
}

GVariant* empty_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

} // namespace

struct Tray::Access {
  static void item_call(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant*,
                        GDBusMethodInvocation* inv, gpointer data) {
    auto* t = static_cast<Tray*>(data);
    g_dbus_method_invocation_return_value(inv, nullptr);
    if (g_strcmp0(method, "Activate") == 0) {
      t->handlers_.pointer(TrayPointer::LeftRelease);
    } else if (g_strcmp0(method, "ContextMenu") == 0) {
      // Hosts without dbusmenu support ask us to show the menu ourselves. A D-Bus call
      // carries no input event, which the newer popup calls insist on.
      G_GNUC_BEGIN_IGNORE_DEPRECATIONS
      gtk_menu_popup(GTK_MENU(t->gtk_menu()), nullptr, nullptr, nullptr, nullptr, 0, GDK_CURRENT_TIME);
      G_GNUC_END_IGNORE_DEPRECATIONS
    } else {
      t->handlers_.pointer(TrayPointer::Other);
    }
  }

  static GVariant* item_property(GDBusConnection*, const char*, const char*, const char*, const char* name, GError**,
                                 gpointer) {
    const std::string p = name;
    if (p == "Category") return g_variant_new_string("ApplicationStatus");
    if (p == "Id") return g_variant_new_string("main");
    if (p == "Status") return g_variant_new_string("Active");
    if (p == "WindowId") return g_variant_new_int32(0);
    if (p == "IconPixmap") return icon_pixmaps();
    if (p == "OverlayIconPixmap" || p == "AttentionIconPixmap") return empty_pixmaps();
    if (p == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", empty_pixmaps(), "", "");
    if (p == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (p == "Menu") return g_variant_new_object_path(kMenuPath);
    return g_variant_new_string(""); // Title, icon names, theme path: none
  }

  static void menu_call(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* params,
                        GDBusMethodInvocation* inv, gpointer data) {
    auto* t = static_cast<Tray*>(data);
    const std::string call = method;
    // Hosts ask for the root's layout (or say the menu is about to show) when it opens.
    bool changed = false;
    if (call == "AboutToShow" || call == "GetLayout") {
      gint32 first = 0;
      g_variant_get_child(params, 0, "i", &first);
      if (first == 0) changed = t->refresh_menu();
    }
    const DbusMenuModel& m = t->model_;
    if (call == "GetLayout") {
      gint32 parent = 0, depth = -1;
      GVariant* names = nullptr;
      g_variant_get(params, "(ii@as)", &parent, &depth, &names);
      const auto filter = string_list(names);
      g_variant_unref(names);
      if (!m.exists(parent)) {
        g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.InvalidArgs", "Unknown menu id");
        return;
      }
      g_dbus_method_invocation_return_value(
          inv, g_variant_new("(u@(ia{sv}av))", t->revision_, m.layout(parent, depth, filter)));
    } else if (call == "GetGroupProperties") {
      GVariant *ids = nullptr, *names = nullptr;
      g_variant_get(params, "(@ai@as)", &ids, &names);
      const auto filter = string_list(names);
      GVariantBuilder b;
      g_variant_builder_init(&b, G_VARIANT_TYPE("a(ia{sv})"));
      gsize n = 0;
      const gint32* list = static_cast<const gint32*>(g_variant_get_fixed_array(ids, &n, sizeof(gint32)));
      std::vector<int> wanted(list, list + n);
      if (wanted.empty())
        for (int id = 0; m.exists(id); ++id) wanted.push_back(id);
      for (int id : wanted)
        if (m.exists(id)) g_variant_builder_add(&b, "(i@a{sv})", id, m.properties(id, filter));
      g_variant_unref(ids);
      g_variant_unref(names);
      g_dbus_method_invocation_return_value(inv, g_variant_new("(a(ia{sv}))", &b));
    } else if (call == "GetProperty") {
      gint32 id = 0;
      const char* name = nullptr;
      g_variant_get(params, "(i&s)", &id, &name);
      GVariant* v = m.property(id, name);
      if (!v) {
        g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.InvalidArgs", "Unknown property");
        return;
      }
      g_dbus_method_invocation_return_value(inv, g_variant_new("(v)", v));
    } else if (call == "Event") {
      gint32 id = 0;
      const char* event = nullptr;
      g_variant_get(params, "(i&svu)", &id, &event, nullptr, nullptr);
      const std::string ev = event;
      if (!m.exists(id)) {
        g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.InvalidArgs", "Unknown menu id");
        return;
      }
      g_dbus_method_invocation_return_value(inv, nullptr);
      if (ev == "clicked")
        if (const std::string* item = m.item_id(id)) t->handlers_.menu(*item);
    } else if (call == "EventGroup") {
      GVariantIter* it = nullptr;
      g_variant_get(params, "(a(isvu))", &it);
      std::vector<std::string> clicked;
      GVariantBuilder errors;
      g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
      gint32 id = 0;
      const char* event = nullptr;
      GVariant* payload = nullptr;
      guint32 stamp = 0;
      while (g_variant_iter_next(it, "(i&svu)", &id, &event, &payload, &stamp)) {
        g_variant_unref(payload);
        if (!m.exists(id)) {
          g_variant_builder_add(&errors, "i", id);
        } else if (g_strcmp0(event, "clicked") == 0) {
          if (const std::string* item = m.item_id(id)) clicked.push_back(*item);
        }
      }
      g_variant_iter_free(it);
      g_dbus_method_invocation_return_value(inv, g_variant_new("(ai)", &errors));
      for (const auto& item : clicked) t->handlers_.menu(item);
    } else if (call == "AboutToShow") {
      g_dbus_method_invocation_return_value(inv, g_variant_new("(b)", changed ? TRUE : FALSE));
    } else if (call == "AboutToShowGroup") {
      g_dbus_method_invocation_return_value(inv, g_variant_new("(@ai@ai)",
                                                               g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                                               g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
    } else {
      g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.UnknownMethod", "Unknown method");
    }
  }

  static GVariant* menu_property(GDBusConnection*, const char*, const char*, const char*, const char* name, GError**,
                                 gpointer) {
    const std::string p = name;
    if (p == "Version") return g_variant_new_uint32(3);
    if (p == "TextDirection") return g_variant_new_string("ltr");
    if (p == "Status") return g_variant_new_string("normal");
    return g_variant_new_strv(nullptr, 0); // IconThemePath
  }

  static void watcher_appeared(GDBusConnection*, const char*, const char*, gpointer data) {
    auto* t = static_cast<Tray*>(data);
    t->sni_ = true;
    t->register_with_watcher();
  }

  static void watcher_vanished(GDBusConnection*, const char*, gpointer data) {
    // The panel is restarting or gone; we register again when a watcher comes back.
    static_cast<Tray*>(data)->registered_ = false;
  }

  static void registered(GObject* source, GAsyncResult* res, gpointer data) {
    auto* t = static_cast<Tray*>(data);
    GError* err = nullptr;
    GVariant* ret = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &err);
    if (!ret) {
      diag(std::string("[tray] StatusNotifierWatcher refused the item: ") + err->message);
      g_error_free(err);
      return;
    }
    g_variant_unref(ret);
    t->registered_ = true;
    if (t->xembed_) {
      G_GNUC_BEGIN_IGNORE_DEPRECATIONS
      gtk_status_icon_set_visible(t->xembed_, FALSE);
      G_GNUC_END_IGNORE_DEPRECATIONS
    }
  }

  static void xembed_activate(GtkStatusIcon*, gpointer data) {
    static_cast<Tray*>(data)->handlers_.pointer(TrayPointer::LeftRelease);
  }

  static void xembed_popup(GtkStatusIcon* icon, guint button, guint time, gpointer data) {
    auto* t = static_cast<Tray*>(data);
    t->refresh_menu();
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_menu_popup(GTK_MENU(t->gtk_menu()), nullptr, nullptr, gtk_status_icon_position_menu, icon, button, time);
    G_GNUC_END_IGNORE_DEPRECATIONS
  }

  static void gtk_item_activated(GtkMenuItem* item, gpointer data) {
    auto* t = static_cast<Tray*>(data);
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "vl-item-id"));
    if (id) t->handlers_.menu(id);
  }
};

Tray::Tray(std::vector<TrayMenuItem> model, Handlers handlers)
    : items_(std::move(model)), model_(items_), handlers_(std::move(handlers)) {}

Tray::~Tray() {
  if (watch_) g_bus_unwatch_name(watch_);
  if (bus_) {
    if (item_reg_) g_dbus_connection_unregister_object(bus_, item_reg_);
    if (menu_reg_) g_dbus_connection_unregister_object(bus_, menu_reg_);
    g_object_unref(bus_);
  }
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  if (xembed_) g_object_unref(xembed_);
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (menu_) gtk_widget_destroy(menu_);
}

const char* Tray::mode() const {
  if (!started_) return "none";
  return sni_ ? "sni" : "xembed";
}

Status Tray::start() {
  if (started_) return {};
  if (items_.empty()) return Error("the tray menu is empty");
  started_ = true;

  GError* err = nullptr;
  bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!bus_) {
    diag(std::string("[tray] no session bus (") + err->message + "); using the XEmbed tray icon");
    g_error_free(err);
    start_xembed();
    host_present_ = xembed_tray_present();
    return {};
  }

  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, &err);
  if (!node) {
    Error e(std::string("tray interface description: ") + err->message);
    g_error_free(err);
    return e;
  }
  static const GDBusInterfaceVTable item_vtable{Access::item_call, Access::item_property, nullptr, {}};
  static const GDBusInterfaceVTable menu_vtable{Access::menu_call, Access::menu_property, nullptr, {}};
  item_reg_ = g_dbus_connection_register_object(
      bus_, kItemPath, g_dbus_node_info_lookup_interface(node, kItemInterface), &item_vtable, this, nullptr, &err);
  if (item_reg_)
    menu_reg_ = g_dbus_connection_register_object(
        bus_, kMenuPath, g_dbus_node_info_lookup_interface(node, kMenuInterface), &menu_vtable, this, nullptr, &err);
  g_dbus_node_info_unref(node);
  if (!item_reg_ || !menu_reg_) {
    Error e(std::string("export the tray icon: ") + err->message);
    g_error_free(err);
    return e;
  }

  // The well-known name hosts expect; our unique name if somebody holds it already.
  bus_name_ = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
  GVariant* ret =
      g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "RequestName", g_variant_new("(su)", bus_name_.c_str(), 4u /* DO_NOT_QUEUE */),
                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
  guint32 reply = 0;
  if (ret) {
    g_variant_get(ret, "(u)", &reply);
    g_variant_unref(ret);
  } else {
    g_clear_error(&err);
  }
  if (reply != 1 /* PRIMARY_OWNER */) bus_name_ = g_dbus_connection_get_unique_name(bus_);

  ret = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "NameHasOwner", g_variant_new("(s)", kWatcherName), G_VARIANT_TYPE("(b)"),
                                    G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  gboolean has_watcher = FALSE;
  if (ret) {
    g_variant_get(ret, "(b)", &has_watcher);
    g_variant_unref(ret);
  }
  sni_ = has_watcher;
  host_present_ = has_watcher || xembed_tray_present();
  if (!has_watcher) start_xembed();
  // Registers now if a watcher is there, and again whenever one (re)appears.
  watch_ = g_bus_watch_name_on_connection(bus_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE, Access::watcher_appeared,
                                          Access::watcher_vanished, this, nullptr);
  return {};
}

void Tray::register_with_watcher() {
  g_dbus_connection_call(bus_, kWatcherName, "/StatusNotifierWatcher", kWatcherName, "RegisterStatusNotifierItem",
                         g_variant_new("(s)", bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                         Access::registered, this);
}

bool Tray::refresh_menu() {
  if (!handlers_.current_menu) return false;
  auto now = handlers_.current_menu();
  if (now.empty() || now == items_) return false;
  items_ = std::move(now);
  model_ = DbusMenuModel(items_);
  ++revision_;
  if (menu_) {
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
    menu_ = nullptr;
  }
  if (bus_ && menu_reg_)
    g_dbus_connection_emit_signal(bus_, nullptr, kMenuPath, kMenuInterface, "LayoutUpdated",
                                  g_variant_new("(ui)", revision_, 0), nullptr);
  return true;
}

void Tray::start_xembed() {
  if (xembed_ || !xembed_possible()) return;
  GdkPixbuf* icon = app_icon_pixbuf(48);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  xembed_ = gtk_status_icon_new_from_pixbuf(icon);
  g_signal_connect(xembed_, "activate", G_CALLBACK(Access::xembed_activate), this);
  g_signal_connect(xembed_, "popup-menu", G_CALLBACK(Access::xembed_popup), this);
  G_GNUC_END_IGNORE_DEPRECATIONS
  g_object_unref(icon);
}

GtkWidget* Tray::gtk_menu() {
  if (menu_) return menu_;
  std::function<GtkWidget*(const std::vector<TrayMenuItem>&)> build = [&](const std::vector<TrayMenuItem>& items) {
    GtkWidget* menu = gtk_menu_new();
    for (const auto& item : items) {
      GtkWidget* w = nullptr;
      if (item.kind == TrayMenuItem::Kind::Separator) {
        w = gtk_separator_menu_item_new();
      } else {
        w = gtk_menu_item_new_with_label(item.label.c_str());
        if (item.kind == TrayMenuItem::Kind::Submenu) {
          gtk_menu_item_set_submenu(GTK_MENU_ITEM(w), build(item.children));
        } else {
          g_object_set_data_full(G_OBJECT(w), "vl-item-id", g_strdup(item.id.c_str()), g_free);
          g_signal_connect(w, "activate", G_CALLBACK(Access::gtk_item_activated), this);
        }
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), w);
    }
    gtk_widget_show_all(menu);
    return menu;
  };
  menu_ = build(items_);
  g_object_ref_sink(menu_);
  return menu_;
}

void Tray::flush() {
  if (bus_) g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
}

} // namespace vl::linux_shell
