/*
 * Parses the introspection XML, registers the named interface at `path` on the connection with the
 * given vtable and user data, and returns the registration id or an Error carrying GLib's message.
 */
#include "platform/linux/dbus/bus_object.h"

#include <string>

namespace vl::linux_shell {

Result<guint> export_bus_object(GDBusConnection* bus, const char* xml, const char* path, const char* interface,
                                const GDBusInterfaceVTable* vtable, void* self) {
  GError* err = nullptr;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, &err);
  if (!node) {
    Error e(std::string("tray interface description: ") + err->message);
    g_error_free(err);
    return e;
  }
  const guint reg = g_dbus_connection_register_object(bus, path, g_dbus_node_info_lookup_interface(node, interface),
                                                      vtable, self, nullptr, &err);
  // Released right after the call; the registration keeps its own reference to the interface info.
  g_dbus_node_info_unref(node);
  if (!reg) {
    Error e(std::string("export the tray icon: ") + err->message);
    g_error_free(err);
    return e;
  }
  return reg;
}

} // namespace vl::linux_shell
