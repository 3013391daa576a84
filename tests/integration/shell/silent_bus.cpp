// silent_bus NAME...: owns the given names on the session bus and accepts every method call
// addressed to it without ever answering, as a hung service does. Prints "READY" once all
// names are owned, then "CALL <interface>.<member>" for each call swallowed.
#include <cstdio>

#include <gio/gio.h>

namespace {

int owned = 0;
int wanted = 0;

GDBusMessage* swallow(GDBusConnection*, GDBusMessage* msg, gboolean incoming, gpointer) {
  if (!incoming || g_dbus_message_get_message_type(msg) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return msg;
  const char* iface = g_dbus_message_get_interface(msg);
  if (iface && g_str_equal(iface, "org.freedesktop.DBus.Peer")) return msg;
  std::printf("CALL %s.%s\n", iface ? iface : "", g_dbus_message_get_member(msg));
  std::fflush(stdout);
  g_object_unref(msg);
  return nullptr; // dropped: the caller waits for its own time-out
}

void acquired(GDBusConnection*, const char*, gpointer) {
  if (++owned == wanted) {
    std::printf("READY\n");
    std::fflush(stdout);
  }
}

void lost(GDBusConnection*, const char* name, gpointer) {
  std::fprintf(stderr, "silent_bus: could not own %s\n", name);
  std::exit(1);
}

} // namespace

int main(int argc, char** argv) {
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!bus) {
    std::fprintf(stderr, "silent_bus: %s\n", err->message);
    return 1;
  }
  g_dbus_connection_add_filter(bus, swallow, nullptr, nullptr);
  wanted = argc - 1;
  for (int i = 1; i < argc; ++i)
    g_bus_own_name_on_connection(bus, argv[i], G_BUS_NAME_OWNER_FLAGS_NONE, acquired, lost, nullptr, nullptr);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);
  return 0;
}
