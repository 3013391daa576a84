/*
 * Exports a StatusNotifierItem object on a D-Bus connection, answers its property reads and method
 * calls, and keeps it registered with the StatusNotifierWatcher. The required order is publish
 * (export the object and take a bus reference), then claim_name (take the name that registration
 * announces), then follow_watcher, whose callbacks register the item each time the watcher name
 * gains an owner. Access holds the static callbacks GIO invokes with the SniItem as user data;
 * they forward clicks and menu requests through Events. registered_ turns true when a watcher
 * accepts the item and false when the watcher vanishes.
 */
#include "platform/linux/dbus/sni_item.h"

#include <unistd.h>

#include <cstdint>
#include <vector>

#include "common/diag.h"
#include "platform/linux/dbus/bus_object.h"
#include "platform/linux/gtk/app_icon.h"

namespace vl::linux_shell {

namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
// Used as both the watcher's bus name and its interface name in register_with_watcher.
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";

// Access::property answers the properties and Access::call answers the methods; the signals are
// declared, but nothing in this file emits them.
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
</node>)XML";

// One entry per size: for size 16 the entry is (16, 16, 1024 bytes), since app_icon_argb gives 4
// bytes per pixel.
GVariant* icon_pixmaps() {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
  for (int size : {16, 22, 24, 32, 48, 64}) {
    const std::vector<uint8_t> argb = app_icon_argb(size);
    // g_variant_new_fixed_array copies the bytes, so argb may be freed at the end of each
    // iteration.
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    g_variant_builder_add(&b, "(ii@ay)", size, size, bytes);
  }
  return g_variant_builder_end(&b);
}

// The pixmap array type with no entries, for image properties that have no image.
GVariant* empty_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

// A bus call's one boolean or unsigned answer; `fallback` when the call fails.
template <typename T>
T call_answer(GDBusConnection* bus, const char* method, GVariant* args, const char* type, T fallback) {
  // The reply must match `type`; on an error, a type mismatch or no answer within 5000 ms, ret is
  // null.
  GVariant* ret =
      g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
                                  args, G_VARIANT_TYPE(type), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (!ret) return fallback;
  T value = fallback;
  // T must be the C type of the format's one value: guint32 for "(u)", gboolean for "(b)".
  g_variant_get(ret, type, &value);
  g_variant_unref(ret);
  return value;
}

} // namespace

// Being nested in SniItem, these callbacks can reach its private members through the user-data
// pointer.
struct SniItem::Access {
  static void call(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant*,
                   GDBusMethodInvocation* inv, gpointer data) {
    auto* item = static_cast<SniItem*>(data);
    // Every method gets an empty reply before any handler runs, so the caller's call completes
    // whatever the handler does.
    g_dbus_method_invocation_return_value(inv, nullptr);
    // The x, y, delta and orientation arguments are ignored; SecondaryActivate and Scroll both
    // report TrayPointer::Other.
    if (g_strcmp0(method, "Activate") == 0)
      item->events_.pointer(TrayPointer::LeftRelease);
    else if (g_strcmp0(method, "ContextMenu") == 0)
      item->events_.show_menu();
    else
      item->events_.pointer(TrayPointer::Other);
  }

  // Each read builds a new variant; a read of IconPixmap redraws all six sizes.
  static GVariant* property(GDBusConnection*, const char*, const char*, const char*, const char* name, GError**,
                            gpointer data) {
    const std::string p = name;
    if (p == "Category") return g_variant_new_string("ApplicationStatus");
    if (p == "Id") return g_variant_new_string("main");
    if (p == "Status") return g_variant_new_string("Active");
    if (p == "WindowId") return g_variant_new_int32(0);
    if (p == "IconPixmap") return icon_pixmaps();
    if (p == "OverlayIconPixmap" || p == "AttentionIconPixmap") return empty_pixmaps();
    if (p == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", empty_pixmaps(), "", "");
    if (p == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    // menu_path_ is the pointer given to the constructor, so the string it points to must outlive
    // the item.
    if (p == "Menu") return g_variant_new_object_path(static_cast<SniItem*>(data)->menu_path_);
    return g_variant_new_string(""); // Title, icon names, theme path: none
  }

  // GIO also calls this when the watch starts while the name is already owned, so follow_watcher
  // covers the first registration as well.
  static void watcher_appeared(GDBusConnection*, const char*, const char*, gpointer data) {
    auto* item = static_cast<SniItem*>(data);
    item->events_.watcher_appeared();
    item->register_with_watcher();
  }

  static void watcher_vanished(GDBusConnection*, const char*, gpointer data) {
    // The panel is restarting or gone; we register again when a watcher comes back.
    static_cast<SniItem*>(data)->registered_ = false;
  }

  // Completion of the asynchronous RegisterStatusNotifierItem call; on failure registered_ keeps
  // its earlier value.
  static void registered(GObject* source, GAsyncResult* res, gpointer data) {
    auto* item = static_cast<SniItem*>(data);
    GError* err = nullptr;
    GVariant* ret = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &err);
    if (!ret) {
      diag(std::string("[tray] StatusNotifierWatcher refused the item: ") + err->message);
      g_error_free(err);
      return;
    }
    g_variant_unref(ret);
    item->registered_ = true;
    item->events_.registered();
  }
};

// The name watch is removed first, so no callback can reach this object while it is being
// destroyed; bus_ is null only if publish never ran.
SniItem::~SniItem() {
  if (watch_) g_bus_unwatch_name(watch_);
  if (!bus_) return;
  if (reg_) g_dbus_connection_unregister_object(bus_, reg_);
  g_object_unref(bus_);
}

Status SniItem::publish(GDBusConnection* bus) {
  // The reference is taken before the export, so the destructor releases it even when the export
  // fails.
  bus_ = G_DBUS_CONNECTION(g_object_ref(bus));
  // Static, because the registration keeps the table's address; with no set_property entry, every
  // property is read-only.
  static const GDBusInterfaceVTable vtable{Access::call, Access::property, nullptr, {}};
  auto reg = export_bus_object(bus_, kIntrospection, kItemPath, kItemInterface, &vtable, this);
  if (!reg) return reg.error();
  reg_ = *reg;
  return {};
}

// For pid 4242 the name requested is "org.kde.StatusNotifierItem-4242-1".
void SniItem::claim_name() {
  // The well-known name hosts expect; our unique name if somebody holds it already.
  bus_name_ = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
  const guint32 reply = call_answer<guint32>(bus_, "RequestName",
                                             g_variant_new("(su)", bus_name_.c_str(), 4u /* DO_NOT_QUEUE */), "(u)", 0);
  // Any reply other than primary owner, including the fallback 0 of a failed call, falls back to
  // the connection's unique name.
  if (reply != 1 /* PRIMARY_OWNER */) bus_name_ = g_dbus_connection_get_unique_name(bus_);
}

bool SniItem::watcher_present() const {
  return call_answer<gboolean>(bus_, "NameHasOwner", g_variant_new("(s)", kWatcherName), "(b)", FALSE);
}

void SniItem::follow_watcher() {
  watch_ = g_bus_watch_name_on_connection(bus_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE, Access::watcher_appeared,
                                          Access::watcher_vanished, this, nullptr);
}

// The item is announced by bus_name_, so claim_name must run first; -1 selects GIO's default
// timeout.
void SniItem::register_with_watcher() {
  g_dbus_connection_call(bus_, kWatcherName, "/StatusNotifierWatcher", kWatcherName, "RegisterStatusNotifierItem",
                         g_variant_new("(s)", bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                         Access::registered, this);
}

} // namespace vl::linux_shell
