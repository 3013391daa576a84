/*
 * Uses a GApplication registered under kAppId to make one process primary on the session bus.
 * claim() registers, and when another instance already owns the name it activates the requested
 * action there and reports Forwarded. The primary receives those actions through
 * Access::activated, which maps the action name to a LaunchRequest and passes it to deliver().
 * Requests arriving before serve() installs a handler wait in early_ and are replayed in order by
 * serve().
 */
#include "platform/linux/dbus/single_instance.h"

#include <string>

#include "common/config.h"
#include "common/diag.h"
#include "common/timeline.h"

namespace vl::linux_shell {

struct SingleInstance::Access {
  static void activated(GSimpleAction* action, GVariant*, gpointer data) {
    const std::string name = g_action_get_name(G_ACTION(action));
    if (timeline_enabled()) timeline_mark("D-Bus: action " + name + " received");
    // Only the three actions registered below reach here, so the last branch is "settings".
    const LaunchRequest r = name == "enhance" ? LaunchRequest::Enhance
                            : name == "quit"  ? LaunchRequest::Quit
                                              : LaunchRequest::Settings;
    static_cast<SingleInstance*>(data)->deliver(r);
  }
};

SingleInstance::SingleInstance() {
  app_ = g_application_new(kAppId, G_APPLICATION_DEFAULT_FLAGS);
  for (const char* name : {"settings", "enhance", "quit"}) {
    GSimpleAction* action = g_simple_action_new(name, nullptr);
    g_signal_connect(action, "activate", G_CALLBACK(Access::activated), this);
    g_action_map_add_action(G_ACTION_MAP(app_), G_ACTION(action));
    // The action map keeps its own reference.
    g_object_unref(action);
  }
}

SingleInstance::~SingleInstance() { g_object_unref(app_); }

SingleInstance::Role SingleInstance::claim(LaunchRequest request) {
  GError* err = nullptr;
  if (!g_application_register(app_, nullptr, &err)) {
    diag(std::string("[instance] no session bus (") + err->message + "); other starts cannot reach this one");
    g_error_free(err);
    return Role::Alone;
  }
  if (!g_application_get_is_remote(app_)) return Role::Primary;
  g_action_group_activate_action(G_ACTION_GROUP(app_), instance_action(request), nullptr);
  // The call is queued on the bus connection; send it before this process ends.
  if (GDBusConnection* bus = g_application_get_dbus_connection(app_))
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  return Role::Forwarded;
}

void SingleInstance::serve(std::function<void(LaunchRequest)> handler) {
  handler_ = std::move(handler);
  // handler_ is already set, so any request delivered during the replay goes straight to it.
  auto early = std::move(early_);
  early_.clear();
  for (LaunchRequest r : early) handler_(r);
}

void SingleInstance::deliver(LaunchRequest request) {
  if (handler_)
    handler_(request);
  else
    early_.push_back(request);
}

} // namespace vl::linux_shell
