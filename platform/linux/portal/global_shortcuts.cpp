/*
 * Implements GlobalShortcutsPort over the portal bus. Every D-Bus step runs on the portal thread
 * through bus_->run, and results and signals are posted to the UI thread, where the alive_ flag
 * drops them once this object is gone. A bind closes the current session and registers the app id
 * with the host registry the first time. It then chains CreateSession and BindShortcuts, each a
 * portal Request. ShortcutState holds the session handle that signals are matched against; it is
 * shared with queued tasks and signal callbacks and touched only on the portal thread.
 */
#include "platform/linux/portal/global_shortcuts.h"

#include <utility>

#include "common/config.h"
#include "common/diag.h"
#include "platform/linux/logic/portal_shortcuts.h"

namespace vl::portal {
namespace {

using std::chrono::milliseconds;

// Binding may show the user a dialog.
constexpr milliseconds kStepLimit{10000};
// BindShortcuts may wait on the user's approval dialog, so it gets two minutes; the other steps
// get ten seconds.
constexpr milliseconds kBindLimit{120000};

// The portal thread's view: the current session and the signals' way to the UI thread.
struct ShortcutState {
  std::string handle;
  // Set before the Register call starts, so a bind queued while Register is still running goes
  // straight to create.
  bool registered = false; // the app id went to the host registry (once per bus)
  std::vector<guint> subscriptions;
  std::function<void(std::string signal, std::string id, std::string trigger)> deliver;
};

// The trigger the desktop describes for `id` in an a(sa{sv}) list; none when absent.
std::optional<std::string> trigger_of(GVariant* shortcuts, const std::string& id) {
  // A missing or wrongly typed list gives nullopt, the same as a list that does not contain the
  // id.
  if (!shortcuts || !g_variant_is_of_type(shortcuts, G_VARIANT_TYPE("a(sa{sv})"))) return std::nullopt;
  GVariantIter it;
  g_variant_iter_init(&it, shortcuts);
  const gchar* name = nullptr;
  GVariant* props = nullptr;
  std::optional<std::string> out;
  while (g_variant_iter_next(&it, "(&s@a{sv})", &name, &props)) {
    if (id == name) {
      const gchar* trigger = nullptr;
      // A matching entry without trigger_description gives an empty string, which still counts as
      // found; if the id repeats, the last entry wins.
      out = g_variant_lookup(props, "trigger_description", "&s", &trigger) ? trigger : "";
    }
    // The "@a{sv}" format hands out a new reference on each pass, and it is released here.
    g_variant_unref(props);
  }
  return out;
}

class PortalGlobalShortcuts final : public GlobalShortcutsPort {
public:
  explicit PortalGlobalShortcuts(std::shared_ptr<PortalBus> bus)
      : bus_(std::move(bus)), state_(std::make_shared<ShortcutState>()) {}
  // Cleanup is queued as a task that holds its own shared pointers to bus and state, so it does
  // not touch this object after the destructor returns. Unsubscribing also frees each signal's
  // weak reference through its destroy callback.
  ~PortalGlobalShortcuts() override {
    *alive_ = false;
    bus_->run([bus = bus_, state = state_] {
      for (guint s : state->subscriptions) g_dbus_connection_signal_unsubscribe(bus->connection(), s);
      bus->close_session(state->handle);
    });
  }

  uint32_t version() const override { return bus_->offer().global_shortcuts; }

  void bind(const ShortcutRequest& request, std::function<void(Result<std::string>)> done) override {
    // reply is called on the portal thread and posts the result to the UI thread; a result that
    // arrives after destruction is dropped there.
    auto reply = [main = &bus_->main(), alive = std::weak_ptr<bool>(alive_),
                  done = std::move(done)](Result<std::string> r) {
      (void)main->post([alive, done, r = std::move(r)] {
        if (alive.lock()) done(r);
      });
    };
    bus_->run([bus = bus_, state = state_, request, reply = std::move(reply)] {
      // The earlier session is closed and its handle cleared first, so its signals no longer match
      // and its close does not wait on the new one.
      bus->close_session(state->handle);
      state->handle.clear();
      if (state->registered) return create(bus, state, request, reply);
      state->registered = true;
      // create runs once Register has finished, whether it succeeded or no registry exists.
      register_app(bus, [bus, state, request, reply] { create(bus, state, request, reply); });
    });
  }

  void on_signals(Signals signals) override {
    // Signals travel as strings from the portal thread and are dispatched by name on the UI
    // thread; an unset handler is skipped.
    auto deliver = [main = &bus_->main(), alive = std::weak_ptr<bool>(alive_),
                    signals = std::move(signals)](std::string signal, std::string id, std::string trigger) {
      (void)main->post([alive, signals, signal, id, trigger] {
        if (!alive.lock()) return;
        if (signal == "Activated" && signals.activated) signals.activated(id);
        if (signal == "Deactivated" && signals.deactivated) signals.deactivated(id);
        if (signal == "ShortcutsChanged" && signals.changed) signals.changed(id, trigger);
      });
    };
    bus_->run([bus = bus_, state = state_, deliver = std::move(deliver)] {
      state->deliver = deliver;
      // Each call to on_signals adds three more subscriptions. Each one carries its own weak
      // reference to the state, freed by the destroy callback when it is unsubscribed.
      for (const char* signal : {"Activated", "Deactivated", "ShortcutsChanged"})
        state->subscriptions.push_back(g_dbus_connection_signal_subscribe(
            bus->connection(), kDesktopName, kGlobalShortcuts, signal, kDesktopPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            on_signal, new std::weak_ptr<ShortcutState>(state),
            [](gpointer d) { delete static_cast<std::weak_ptr<ShortcutState>*>(d); }));
    });
  }

private:
  using Reply = std::function<void(Result<std::string>)>;

  static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                        GVariant* params, gpointer data) {
    // The weak reference keeps a late signal from reaching a state that has already been freed.
    auto state = static_cast<std::weak_ptr<ShortcutState>*>(data)->lock();
    if (!state || !state->deliver) return;
    // Session handles arrive as "o" or "s" depending on the front end.
    GVariant* session = g_variant_get_child_value(params, 0);
    // g_variant_get_string reads both string and object-path values, so either form compares the
    // same.
    const std::string handle = g_variant_get_string(session, nullptr);
    g_variant_unref(session);
    // While a rebind is between closing the old session and CreateSession's answer, the handle is
    // empty, so the old session's signals are dropped.
    if (handle != state->handle) return; // a session we have replaced
    if (g_strcmp0(signal, "ShortcutsChanged") == 0) {
      GVariant* list = g_variant_get_child_value(params, 1);
      // A ShortcutsChanged that does not list our id delivers nothing.
      if (auto trigger = trigger_of(list, kShortcutId)) state->deliver(signal, kShortcutId, *trigger);
      g_variant_unref(list);
      return;
    }
    GVariant* id = g_variant_get_child_value(params, 1);
    // Activated and Deactivated carry the shortcut id as their second argument; no trigger goes
    // with them.
    state->deliver(signal, g_variant_get_string(id, nullptr), "");
    g_variant_unref(id);
  }

  // Newer portals learn an unsandboxed program's app id from the host registry; older ones
  // lack it, which is no failure.
  static void register_app(const std::shared_ptr<PortalBus>& bus, std::function<void()> next) {
    // This is a plain method call under the step limit. The heap-held next is taken over by a
    // unique_ptr in the callback and freed after it runs, on success or failure alike.
    g_dbus_connection_call(
        bus->connection(), kDesktopName, kDesktopPath, "org.freedesktop.host.portal.Registry", "Register",
        g_variant_new("(s@a{sv})", kAppId, g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)), nullptr,
        G_DBUS_CALL_FLAGS_NONE, static_cast<int>(kStepLimit.count()), nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
          std::unique_ptr<std::function<void()>> next(static_cast<std::function<void()>*>(data));
          GError* err = nullptr;
          if (GVariant* r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &err)) {
            diag(std::string("[portal] registered the app id ") + kAppId);
            g_variant_unref(r);
          } else {
            diag(std::string("[portal] no host registry (") + err->message + ")");
            g_error_free(err);
          }
          (*next)();
        },
        new std::function<void()>(std::move(next)));
  }

  static void create(std::shared_ptr<PortalBus> bus, std::shared_ptr<ShortcutState> state, ShortcutRequest request,
                     Reply reply) {
    // The session token is captured into CreateSession's arguments; request draws a separate
    // handle token for the Request path.
    const std::string session_token = bus->token();
    bus->request(
        kGlobalShortcuts, "CreateSession",
        [session_token](const std::string& token) {
          GVariantBuilder b;
          g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
          g_variant_builder_add(&b, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
          g_variant_builder_add(&b, "{sv}", "session_handle_token", g_variant_new_string(session_token.c_str()));
          return g_variant_new("(a{sv})", &b);
        },
        kStepLimit,
        [bus, state, request, reply](Result<Response> r) {
          if (!r) return reply(r.error().wrap("CreateSession"));
          if (r->code != 0) return reply(Error("CreateSession answered " + std::to_string(r->code)));
          // string_at accepts a string or an object path; an empty result means the front end
          // named no session.
          state->handle = r->string_at("session_handle");
          if (state->handle.empty()) return reply(Error("CreateSession gave no session"));
          bind_shortcut(bus, state, request, reply);
        });
  }

  static void bind_shortcut(std::shared_ptr<PortalBus> bus, std::shared_ptr<ShortcutState> state,
                            ShortcutRequest request, Reply reply) {
    const std::string handle = state->handle;
    bus->request(
        kGlobalShortcuts, "BindShortcuts",
        [handle, request](const std::string& token) {
          GVariantBuilder props;
          g_variant_builder_init(&props, G_VARIANT_TYPE_VARDICT);
          g_variant_builder_add(&props, "{sv}", "description", g_variant_new_string(request.description.c_str()));
          g_variant_builder_add(&props, "{sv}", "preferred_trigger",
                                g_variant_new_string(request.preferred_trigger.c_str()));
          GVariantBuilder list;
          g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
          g_variant_builder_add(&list, "(sa{sv})", request.id.c_str(), &props);
          GVariantBuilder opts;
          g_variant_builder_init(&opts, G_VARIANT_TYPE_VARDICT);
          g_variant_builder_add(&opts, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
          // The arguments are the session handle as an object path, the one-entry shortcut list,
          // an empty parent window, and the options holding the handle token.
          return g_variant_new("(oa(sa{sv})sa{sv})", handle.c_str(), &list, "", &opts);
        },
        kBindLimit,
        [request, reply](Result<Response> r) {
          if (!r) return reply(r.error().wrap("BindShortcuts"));
          if (r->code != 0)
            return reply(Error(r->code == 1 ? "the desktop's dialog was declined"
                                            : "BindShortcuts answered " + std::to_string(r->code)));
          GVariant* list = r->results ? g_variant_lookup_value(r->results, "shortcuts", nullptr) : nullptr;
          std::optional<std::string> trigger = trigger_of(list, request.id);
          if (list) g_variant_unref(list);
          // A successful Response whose list lacks our id still counts as a failure.
          if (!trigger) return reply(Error("the desktop bound no shortcut"));
          reply(*trigger);
        });
  }

  std::shared_ptr<PortalBus> bus_;
  std::shared_ptr<ShortcutState> state_; // portal thread only
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace

std::unique_ptr<GlobalShortcutsPort> make_global_shortcuts(std::shared_ptr<PortalBus> bus) {
  return std::make_unique<PortalGlobalShortcuts>(std::move(bus));
}

} // namespace vl::portal
