// Plays the desktop panel for the tray tests, over the session bus.
//   sni_panel watch
//       owns org.kde.StatusNotifierWatcher; prints {"event":"ready"} once it does, then
//       {"event":"registered","service":S,"sender":U} for every RegisterStatusNotifierItem.
//       Ends when standard input closes or on SIGTERM.
//   sni_panel call DEST PATH INTERFACE.METHOD [GVARIANT-ARGS]
//       prints the reply as JSON ({"error":"..."} and exit 1 on failure).
//   sni_panel getall DEST PATH INTERFACE
//       prints every property as a JSON object.
// JSON form of values: tuples and arrays are arrays, a{sv} is an object, variants are
// unwrapped, byte arrays become {"bytes":N}.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gio/gio.h>
#include <glib-unix.h>
#include <nlohmann/json.hpp>

using nlohmann::json;

namespace {

// Variants and byte strings are tested before the generic container case because both are
// containers. a{s*} dictionaries become objects, other containers become arrays, and basic values
// become their JSON value. Each child reference is dropped after it is converted.
json to_json(GVariant* v) {
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(v);
    json j = to_json(inner);
    g_variant_unref(inner);
    return j;
  }
  // Only the count is kept, e.g. an ay of 4 bytes gives {"bytes":4}.
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_BYTESTRING)) return json{{"bytes", g_variant_n_children(v)}};
  if (g_variant_is_of_type(v, G_VARIANT_TYPE("a{s*}"))) {
    json obj = json::object();
    GVariantIter it;
    g_variant_iter_init(&it, v);
    const char* key = nullptr;
    GVariant* value = nullptr;
    // &s borrows the key from v for as long as v lives. @* gives a new reference to the value,
    // which is released after conversion.
    while (g_variant_iter_next(&it, "{&s@*}", &key, &value)) {
      obj[key] = to_json(value);
      g_variant_unref(value);
    }
    return obj;
  }
  if (g_variant_is_container(v)) {
    json arr = json::array();
    const gsize n = g_variant_n_children(v);
    for (gsize i = 0; i < n; ++i) {
      GVariant* child = g_variant_get_child_value(v, i);
      arr.push_back(to_json(child));
      g_variant_unref(child);
    }
    return arr;
  }
  // Basic classes with no case here, such as file-descriptor handles, become null.
  switch (g_variant_classify(v)) {
  // gboolean is an int; the cast makes the JSON a boolean rather than a number.
  case G_VARIANT_CLASS_BOOLEAN: return static_cast<bool>(g_variant_get_boolean(v));
  case G_VARIANT_CLASS_BYTE: return g_variant_get_byte(v);
  case G_VARIANT_CLASS_INT16: return g_variant_get_int16(v);
  case G_VARIANT_CLASS_UINT16: return g_variant_get_uint16(v);
  case G_VARIANT_CLASS_INT32: return g_variant_get_int32(v);
  case G_VARIANT_CLASS_UINT32: return g_variant_get_uint32(v);
  case G_VARIANT_CLASS_INT64: return g_variant_get_int64(v);
  case G_VARIANT_CLASS_UINT64: return g_variant_get_uint64(v);
  case G_VARIANT_CLASS_DOUBLE: return g_variant_get_double(v);
  case G_VARIANT_CLASS_STRING:
  case G_VARIANT_CLASS_OBJECT_PATH:
  // The string is borrowed from v and copied into the json value.
  case G_VARIANT_CLASS_SIGNATURE: return g_variant_get_string(v, nullptr);
  default: return nullptr;
  }
}

// The flush lets a test reading the pipe see each line as it is printed, since a piped stdout is
// otherwise fully buffered.
void print(const json& j) {
  std::printf("%s\n", j.dump().c_str());
  std::fflush(stdout);
}

constexpr const char* kWatcherXml = R"XML(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" name="service" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" name="service" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)XML";

// Registered item services in call order, duplicates kept; read back by the
// RegisteredStatusNotifierItems property.
std::vector<std::string> g_items;

// Both methods take one string. Only RegisterStatusNotifierItem is recorded, signalled and
// printed; any other method just gets an empty reply.
void watcher_call(GDBusConnection* conn, const char* sender, const char*, const char*, const char* method,
                  GVariant* params, GDBusMethodInvocation* inv, gpointer) {
  const char* service = nullptr;
  g_variant_get(params, "(&s)", &service);
  if (std::strcmp(method, "RegisterStatusNotifierItem") == 0) {
    g_items.emplace_back(service);
    g_dbus_method_invocation_return_value(inv, nullptr);
    g_dbus_connection_emit_signal(conn, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                  "StatusNotifierItemRegistered", g_variant_new("(s)", service), nullptr);
    print(json{{"event", "registered"}, {"service", service}, {"sender", sender}});
    return;
  }
  g_dbus_method_invocation_return_value(inv, nullptr);
}

// RegisteredStatusNotifierItems lists g_items, and the host is always reported registered. Any
// other name, ProtocolVersion among them, gets int32 0.
GVariant* watcher_property(GDBusConnection*, const char*, const char*, const char*, const char* name, GError**,
                           gpointer) {
  if (std::strcmp(name, "RegisteredStatusNotifierItems") == 0) {
    std::vector<const char*> list;
    for (const auto& s : g_items) list.push_back(s.c_str());
    // g_variant_new_strv copies the strings, so pointers into g_items need only last for this
    // call.
    return g_variant_new_strv(list.data(), static_cast<gssize>(list.size()));
  }
  if (std::strcmp(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
  return g_variant_new_int32(0);
}

gboolean quit_loop(gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_REMOVE;
}

// The object is registered before the name is requested, so "ready" is printed only once calls to
// it can be served. The loop ends on SIGTERM, SIGINT, end of standard input or loss of the name.
int watch() {
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!bus) {
    print(json{{"error", err->message}});
    return 1;
  }
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
  static const GDBusInterfaceVTable vtable{watcher_call, watcher_property, nullptr, {}};
  g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", node->interfaces[0], &vtable, nullptr, nullptr,
                                    nullptr);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  // Losing the name, or failing to get it, prints an error and ends the loop.
  g_bus_own_name_on_connection(
      bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const char*, gpointer) {
        print(json{{"event", "ready"}});
      },
      [](GDBusConnection*, const char*, gpointer l) {
        print(json{{"error", "could not own org.kde.StatusNotifierWatcher"}});
        g_main_loop_quit(static_cast<GMainLoop*>(l));
      },
      loop, nullptr);
  g_unix_signal_add(SIGTERM, quit_loop, loop);
  g_unix_signal_add(SIGINT, quit_loop, loop);
  // Tests end the panel by closing its standard input. HUP, ERR, a read error or a zero-length
  // read stops the loop, and any data read is discarded.
  GIOChannel* in = g_io_channel_unix_new(0);
  g_io_add_watch(
      in, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
      [](GIOChannel* ch, GIOCondition, gpointer l) -> gboolean {
        char buf[256];
        gsize n = 0;
        if (g_io_channel_read_chars(ch, buf, sizeof buf, &n, nullptr) != G_IO_STATUS_NORMAL || n == 0) {
          g_main_loop_quit(static_cast<GMainLoop*>(l));
          return G_SOURCE_REMOVE;
        }
        return G_SOURCE_CONTINUE;
      },
      loop);
  g_main_loop_run(loop);
  // Sends replies and signals queued just before the quit before the process exits.
  g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  return 0;
}

// Splits at the last dot, e.g. org.freedesktop.DBus.Properties.GetAll gives interface
// org.freedesktop.DBus.Properties and method GetAll. A name with no dot is a usage error (2).
int call(const char* dest, const char* path, const std::string& method, const char* args) {
  const auto dot = method.rfind('.');
  if (dot == std::string::npos) return 2;
  GError* err = nullptr;
  GVariant* params = nullptr;
  // Missing or empty text sends no parameters. Otherwise the text is parsed as a GVariant with its
  // type inferred, e.g. ('org.kde.StatusNotifierItem',).
  if (args && *args) {
    params = g_variant_parse(nullptr, args, nullptr, nullptr, &err);
    if (!params) {
      print(json{{"error", std::string("bad arguments: ") + err->message}});
      return 2;
    }
  }
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!bus) {
    print(json{{"error", err->message}});
    return 1;
  }
  // The 10000 ms limit makes a service that never answers end as an error after ten seconds
  // instead of blocking.
  GVariant* reply =
      g_dbus_connection_call_sync(bus, dest, path, method.substr(0, dot).c_str(), method.substr(dot + 1).c_str(),
                                  params, nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &err);
  if (!reply) {
    print(json{{"error", err->message}});
    return 1;
  }
  // Replies are tuples, so the output is a JSON array; GetAll's (a{sv}) prints as [{...}].
  print(to_json(reply));
  g_variant_unref(reply);
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  const std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "watch") return watch();
  // A sixth argument, if given, is the parameter text; any further arguments are ignored.
  if (cmd == "call" && argc >= 5) return call(argv[2], argv[3], argv[4], argc > 5 ? argv[5] : nullptr);
  if (cmd == "getall" && argc == 5) {
    // The trailing comma makes a one-element tuple rather than a parenthesised string, e.g.
    // ('org.kde.StatusNotifierItem',).
    const std::string args = std::string("('") + argv[4] + "',)";
    return call(argv[2], argv[3], "org.freedesktop.DBus.Properties.GetAll", args.c_str());
  }
  std::fprintf(stderr, "usage: sni_panel watch | call DEST PATH IFACE.METHOD [ARGS] | getall DEST PATH IFACE\n");
  return 2;
}
