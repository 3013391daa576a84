/*
 * Serves com.canonical.dbusmenu from a DbusMenuModel. publish() registers the object at kPath with
 * a static vtable whose call handler dispatches each method by name to Access helpers; these read
 * model_ and revision_ and report clicks through Events::chosen. update() replaces the model,
 * bumps revision_ and emits LayoutUpdated for the root, so hosts fetch the layout again. Before a
 * root GetLayout or AboutToShow, the opening callback lets the owner refresh the menu first, so
 * the reply already describes the new model.
 */
#include "platform/linux/dbus/dbusmenu_export.h"

#include "platform/linux/dbus/bus_object.h"

namespace vl::linux_shell {

namespace {

constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
constexpr const char* kInvalidArgs = "org.freedesktop.DBus.Error.InvalidArgs";

// GDBus checks incoming argument types against these signatures before call() runs, which is what
// lets the g_variant_get formats below assume them.
constexpr const char* kIntrospection = R"XML(
<node>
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

// "&s" borrows each string from the variant, so every one is copied into the result.
std::vector<std::string> string_list(GVariant* as) {
  std::vector<std::string> out;
  GVariantIter it;
  const char* s = nullptr;
  g_variant_iter_init(&it, as);
  while (g_variant_iter_next(&it, "&s", &s)) out.emplace_back(s);
  return out;
}

} // namespace

struct DbusMenuExport::Access {
  static void get_layout(const DbusMenuModel& m, guint32 revision, GVariant* params, GDBusMethodInvocation* inv) {
    // depth -1 means the whole subtree under parent.
    gint32 parent = 0, depth = -1;
    GVariant* names = nullptr;
    // "@as" hands back a new reference, released once the names are copied.
    g_variant_get(params, "(ii@as)", &parent, &depth, &names);
    const auto filter = string_list(names);
    g_variant_unref(names);
    // Checked first because layout() requires an existing parent.
    if (!m.exists(parent)) return g_dbus_method_invocation_return_dbus_error(inv, kInvalidArgs, "Unknown menu id");
    g_dbus_method_invocation_return_value(inv,
                                          g_variant_new("(u@(ia{sv}av))", revision, m.layout(parent, depth, filter)));
  }

  static void get_group_properties(const DbusMenuModel& m, GVariant* params, GDBusMethodInvocation* inv) {
    GVariant *ids = nullptr, *names = nullptr;
    g_variant_get(params, "(@ai@as)", &ids, &names);
    const auto filter = string_list(names);
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(ia{sv})"));
    gsize n = 0;
    // The int32 array is read in place and copied out before ids is released.
    const gint32* list = static_cast<const gint32*>(g_variant_get_fixed_array(ids, &n, sizeof(gint32)));
    std::vector<int> wanted(list, list + n);
    // An empty id list means every entry. Ids are dense from 0, so the loop stops at the first
    // missing one: with 5 nodes it adds 0 through 4.
    if (wanted.empty())
      for (int id = 0; m.exists(id); ++id) wanted.push_back(id);
    // Unknown ids are left out of the reply instead of failing the call.
    for (int id : wanted)
      if (m.exists(id)) g_variant_builder_add(&b, "(i@a{sv})", id, m.properties(id, filter));
    g_variant_unref(ids);
    g_variant_unref(names);
    g_dbus_method_invocation_return_value(inv, g_variant_new("(a(ia{sv}))", &b));
  }

  static void get_property(const DbusMenuModel& m, GVariant* params, GDBusMethodInvocation* inv) {
    gint32 id = 0;
    const char* name = nullptr;
    g_variant_get(params, "(i&s)", &id, &name);
    GVariant* v = m.property(id, name);
    // An unknown id and a property the entry lacks both get InvalidArgs.
    if (!v) return g_dbus_method_invocation_return_dbus_error(inv, kInvalidArgs, "Unknown property");
    // The floating value from property() is consumed by the new tuple.
    g_dbus_method_invocation_return_value(inv, g_variant_new("(v)", v));
  }

  static void event(DbusMenuExport& menu, GVariant* params, GDBusMethodInvocation* inv) {
    gint32 id = 0;
    const char* event = nullptr;
    // The payload and timestamp are skipped by passing nullptr.
    g_variant_get(params, "(i&svu)", &id, &event, nullptr, nullptr);
    // Copied because `event` points into params, which belong to the invocation that the reply
    // releases.
    const std::string ev = event;
    if (!menu.model_.exists(id))
      return g_dbus_method_invocation_return_dbus_error(inv, kInvalidArgs, "Unknown menu id");
    // The host is answered before chosen runs, so a slow handler, or one that calls update(), does
    // not delay the reply.
    g_dbus_method_invocation_return_value(inv, nullptr);
    if (ev == "clicked")
      if (const std::string* item = menu.model_.item_id(id)) menu.events_.chosen(*item);
  }

  static void event_group(DbusMenuExport& menu, GVariant* params, GDBusMethodInvocation* inv) {
    GVariantIter* it = nullptr;
    // Each event's variant payload comes back as a new reference and is released in the loop.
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
      if (!menu.model_.exists(id)) {
        // An unknown id goes into idErrors, and processing continues with the rest of the batch.
        g_variant_builder_add(&errors, "i", id);
      } else if (g_strcmp0(event, "clicked") == 0) {
        if (const std::string* item = menu.model_.item_id(id)) clicked.push_back(*item);
      }
    }
    g_variant_iter_free(it);
    g_dbus_method_invocation_return_value(inv, g_variant_new("(ai)", &errors));
    // Clicks are reported in the order received, only after the reply has been sent.
    for (const auto& item : clicked) menu.events_.chosen(item);
  }

  static void call(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* params,
                   GDBusMethodInvocation* inv, gpointer data) {
    auto& menu = *static_cast<DbusMenuExport*>(data);
    const std::string call = method;
    // Hosts ask for the root's layout (or say the menu is about to show) when it opens.
    bool changed = false;
    if (call == "AboutToShow" || call == "GetLayout") {
      gint32 first = 0;
      g_variant_get_child(params, 0, "i", &first);
      // Only the root (id 0) triggers opening, and only if the owner set it. If opening calls
      // update(), get_layout below already reads the new model and revision.
      if (first == 0 && menu.events_.opening) changed = menu.events_.opening();
    }
    if (call == "GetLayout") {
      get_layout(menu.model_, menu.revision_, params, inv);
    } else if (call == "GetGroupProperties") {
      get_group_properties(menu.model_, params, inv);
    } else if (call == "GetProperty") {
      get_property(menu.model_, params, inv);
    } else if (call == "Event") {
      event(menu, params, inv);
    } else if (call == "EventGroup") {
      event_group(menu, params, inv);
    } else if (call == "AboutToShow") {
      // true tells the host to fetch the layout again.
      g_dbus_method_invocation_return_value(inv, g_variant_new("(b)", changed ? TRUE : FALSE));
    } else if (call == "AboutToShowGroup") {
      // Any batch gets an empty answer: no updates needed and no id errors.
      g_dbus_method_invocation_return_value(inv, g_variant_new("(@ai@ai)",
                                                               g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                                               g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
    } else {
      g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.UnknownMethod", "Unknown method");
    }
  }

  static GVariant* property(GDBusConnection*, const char*, const char*, const char*, const char* name, GError**,
                            gpointer) {
    const std::string p = name;
    // GDBus asks only for properties declared in the XML, so any other name here is IconThemePath,
    // which gets an empty string array.
    if (p == "Version") return g_variant_new_uint32(3);
    if (p == "TextDirection") return g_variant_new_string("ltr");
    if (p == "Status") return g_variant_new_string("normal");
    return g_variant_new_strv(nullptr, 0); // IconThemePath
  }
};

DbusMenuExport::~DbusMenuExport() {
  // bus_ is null only when publish() never ran. publish() takes its reference even when
  // registration fails, so it is dropped here in both cases.
  if (!bus_) return;
  if (reg_) g_dbus_connection_unregister_object(bus_, reg_);
  g_object_unref(bus_);
}

Status DbusMenuExport::publish(GDBusConnection* bus) {
  bus_ = G_DBUS_CONNECTION(g_object_ref(bus));
  // Static because GDBus keeps the pointer for as long as the object stays registered. With no
  // set_property entry, every property is read-only.
  static const GDBusInterfaceVTable vtable{Access::call, Access::property, nullptr, {}};
  auto reg = export_bus_object(bus_, kIntrospection, kPath, kMenuInterface, &vtable, this);
  if (!reg) return reg.error();
  reg_ = *reg;
  return {};
}

void DbusMenuExport::update(const std::vector<TrayMenuItem>& items) {
  model_ = DbusMenuModel(items);
  // The revision advances even before publish(), but the signal goes out only once the object is
  // registered. Parent 0 tells hosts that the whole tree changed.
  ++revision_;
  if (bus_ && reg_)
    g_dbus_connection_emit_signal(bus_, nullptr, kPath, kMenuInterface, "LayoutUpdated",
                                  g_variant_new("(ui)", revision_, 0), nullptr);
}

} // namespace vl::linux_shell
