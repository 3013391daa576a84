/*
 * Runs a private GLib main loop on its own thread with its own session-bus connection, and all
 * portal D-Bus traffic goes through it. open starts the thread, connects, and waits up to the
 * limit for a PortalOffer saying which interfaces the front end has. run queues a task and wakes
 * that loop to drain the queue in order. request carries out the portal's Request pattern: call a
 * method, then wait for a Response signal on a predictable path, with a time limit and exactly one
 * completion. Results arrive on the portal thread, and callers such as PortalGlobalShortcuts post
 * them onward.
 */
#include "platform/linux/portal/portal_bus.h"

#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

#include "common/diag.h"

namespace vl::portal {

// Tasks from any thread are pushed here under the mutex, and only the portal thread takes them
// out.
struct PortalBus::Queue {
  std::mutex m;
  std::deque<std::function<void()>> tasks;
};

struct PortalBus::Thread {
  std::thread thread;
};

namespace {

using std::chrono::milliseconds;

std::string message_of(GError* err) {
  // Takes ownership of err and frees it; a null err gives "unknown error".
  std::string text = err ? err->message : "unknown error";
  if (err) g_error_free(err);
  return text;
}

// Clamps to at least 1 ms, so a zero or negative limit never reaches GDBus as -1, which it reads
// as its default timeout.
int limit_ms(milliseconds limit) { return static_cast<int>(std::max<long long>(1, limit.count())); }

GVariant* call_sync(GDBusConnection* c, const char* dest, const char* path, const char* iface, const char* method,
                    GVariant* args, const GVariantType* reply, milliseconds limit, GError** err) {
  return g_dbus_connection_call_sync(c, dest, path, iface, method, args, reply, G_DBUS_CALL_FLAGS_NONE, limit_ms(limit),
                                     nullptr, err);
}

bool bus_bool(GDBusConnection* c, const char* method, const char* name) {
  GVariant* r = call_sync(c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
                          g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), milliseconds(1000), nullptr);
  // Any error or timeout reads as false.
  if (!r) return false;
  gboolean yes = FALSE;
  g_variant_get(r, "(b)", &yes);
  g_variant_unref(r);
  return yes;
}

// Checked as well as NameHasOwner because a portal that is not yet running may be started by its
// first call.
bool activatable(GDBusConnection* c, const char* name) {
  GVariant* r = call_sync(c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                          "ListActivatableNames", nullptr, G_VARIANT_TYPE("(as)"), milliseconds(1000), nullptr);
  if (!r) return false;
  GVariantIter* it = nullptr;
  const char* n = nullptr;
  bool found = false;
  g_variant_get(r, "(as)", &it);
  // The loop keeps going after a match; found simply stays true.
  while (g_variant_iter_next(it, "&s", &n))
    if (g_strcmp0(n, name) == 0) found = true;
  g_variant_iter_free(it);
  g_variant_unref(r);
  return found;
}

// The interface's version, 0 when missing; an error when the front end did not answer.
Result<uint32_t> interface_version(GDBusConnection* c, const char* iface, milliseconds limit) {
  GError* err = nullptr;
  GVariant* r = call_sync(c, kDesktopName, kDesktopPath, "org.freedesktop.DBus.Properties", "Get",
                          g_variant_new("(ss)", iface, "version"), G_VARIANT_TYPE("(v)"), limit, &err);
  if (!r) {
    const bool silent = g_error_matches(err, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
                        g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                        g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
                        g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_FAILED) ||
                        g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_CHILD_EXITED);
    const std::string text = message_of(err);
    // Timeouts and a service that is unknown, unowned or failed to start mean the front end did
    // not answer, and these become an error. Any other error counts as an answer without the
    // interface and gives 0.
    if (silent) return Error(text);
    return 0u; // the front end answered: it lacks the interface
  }
  GVariant* v = nullptr;
  g_variant_get(r, "(v)", &v);
  // A version property of any other type reads as 0.
  const uint32_t version = g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32) ? g_variant_get_uint32(v) : 0;
  g_variant_unref(v);
  g_variant_unref(r);
  return version;
}

} // namespace

std::string Response::string_at(const char* key) const {
  if (!results) return {};
  GVariant* v = g_variant_lookup_value(results, key, nullptr);
  if (!v) return {};
  std::string out;
  // Plain strings and object paths are both accepted; any other type gives an empty string.
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(v, G_VARIANT_TYPE_OBJECT_PATH))
    out = g_variant_get_string(v, nullptr);
  g_variant_unref(v);
  return out;
}

std::optional<uint32_t> Response::uint_at(const char* key) const {
  if (!results) return std::nullopt;
  GVariant* v = g_variant_lookup_value(results, key, G_VARIANT_TYPE_UINT32);
  if (!v) return std::nullopt;
  const uint32_t out = g_variant_get_uint32(v);
  g_variant_unref(v);
  return out;
}

PortalBus::PortalBus(MainThread& main)
    : main_(main), context_(g_main_context_new()), queue_(std::make_unique<Queue>()),
      thread_(std::make_unique<Thread>()) {
  loop_ = g_main_loop_new(context_, FALSE);
}

PortalBus::~PortalBus() {
  // Through the loop's own context: a quit before the thread reached the loop would be lost.
  GSource* quit = g_idle_source_new();
  g_source_set_callback(
      quit,
      [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      loop_, nullptr);
  g_source_attach(quit, context_);
  g_source_unref(quit);
  // Joined before the connection, loop and context are released, since the thread uses all three.
  if (thread_->thread.joinable()) thread_->thread.join();
  if (connection_) g_object_unref(connection_);
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

std::shared_ptr<PortalBus> PortalBus::open(MainThread& main, milliseconds limit, const std::set<std::string>& hidden) {
  std::shared_ptr<PortalBus> bus(new PortalBus(main));
  auto offer = std::make_shared<std::promise<std::optional<PortalOffer>>>();
  std::future<std::optional<PortalOffer>> answer = offer->get_future();
  // The thread keeps a raw pointer, which the destructor's join keeps valid for the thread's whole
  // life.
  PortalBus* self = bus.get();
  bus->thread_->thread = std::thread([self, offer, limit, hidden] {
    // Making context_ the thread default here ties the connection's async replies and signal
    // deliveries to this loop.
    g_main_context_push_thread_default(self->context_);
    GError* err = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (address)
      self->connection_ =
          g_dbus_connection_new_for_address_sync(address,
                                                 GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                      G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                 nullptr, nullptr, &err);
    g_free(address);
    if (!self->connection_) {
      diag("[portal] no session bus: " + message_of(err));
      // Without a bus the answer is nullopt, so open returns null; the loop still runs, so the
      // destructor's quit and join still work.
      offer->set_value(std::nullopt);
    } else {
      // The unique name's leading ':' is skipped and dots become underscores, so ":1.42" gives
      // "1_42", the sender part of request paths.
      std::string sender = g_dbus_connection_get_unique_name(self->connection_) + 1;
      for (char& ch : sender)
        if (ch == '.') ch = '_';
      self->sender_ = sender;
      offer->set_value(self->ask_offer(limit, hidden));
    }
    g_main_loop_run(self->loop_);
    g_main_context_pop_thread_default(self->context_);
  });
  // The first call may start the portal; a portal that cannot start must not hold us long.
  if (answer.wait_for(limit + milliseconds(200)) != std::future_status::ready) {
    // On a timeout the bus is still returned, with no offer stored here, while the thread finishes
    // asking and then runs its loop.
    diag("[portal] the desktop portal did not answer within " + std::to_string(limit.count()) + " ms");
    return bus;
  }
  std::optional<PortalOffer> got = answer.get();
  // Only a missing session bus gives null.
  if (!got) return nullptr;
  bus->offer_ = *got;
  return bus;
}

PortalOffer PortalBus::ask_offer(milliseconds limit, const std::set<std::string>& hidden) {
  PortalOffer offer;
  // If the name is neither owned nor activatable, no probe is made and the empty offer returns
  // with front_end false.
  if (!bus_bool(connection_, "NameHasOwner", kDesktopName) && !activatable(connection_, kDesktopName)) return offer;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (auto [iface, version] :
       {std::pair{kRemoteDesktop, &offer.remote_desktop}, std::pair{kGlobalShortcuts, &offer.global_shortcuts}}) {
    // Both probes share one deadline, so the second gets only the time the first left over; with
    // none left the offer is reset to empty.
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return PortalOffer{};
    Result<uint32_t> v = interface_version(connection_, iface, left);
    if (!v) {
      diag("[portal] the desktop portal did not answer: " + v.error().message());
      // Any failure to answer discards versions already found and returns the empty offer.
      return PortalOffer{};
    }
    offer.front_end = true;
    // The short name is the text after the last dot. Naming it in hidden reports version 0 while
    // front_end stays true.
    const std::string short_name = std::string(iface).substr(std::string(iface).rfind('.') + 1);
    *version = hidden.count(short_name) ? 0 : *v;
  }
  return offer;
}

void PortalBus::run(std::function<void()> task) {
  {
    std::lock_guard l(queue_->m);
    queue_->tasks.push_back(std::move(task));
  }
  // When called on the portal thread while its loop owns the context, GLib runs the drain at once,
  // so the task runs before run returns. Elsewhere the drain is scheduled, and extra drains find
  // the queue empty.
  g_main_context_invoke_full(
      context_, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        static_cast<PortalBus*>(data)->drain();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

// Each task is taken under the lock and run without it, so a task can queue more tasks without
// deadlock, and they run in queue order.
void PortalBus::drain() {
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard l(queue_->m);
      if (queue_->tasks.empty()) return;
      task = std::move(queue_->tasks.front());
      queue_->tasks.pop_front();
    }
    task();
  }
}

// The counter makes each token unique within this bus; session and request handle tokens both come
// from it.
std::string PortalBus::token() { return "veltrik" + std::to_string(++tokens_); }

namespace {

// One outstanding Request: its Response subscription, its time limit and its caller.
struct Pending {
  GDBusConnection* connection = nullptr;
  std::function<void(Result<Response>)> done;
  std::string path;
  guint subscription = 0;
  GSource* timer = nullptr;
  // Guards against the Response, the timer and a failed call each completing the same Pending.
  bool finished = false;
};
using PendingRef = std::shared_ptr<Pending>;

void finish(const PendingRef& p, Result<Response> result) {
  if (p->finished) return;
  p->finished = true;
  // Unsubscribing frees the subscription's own PendingRef through its destroy callback.
  if (p->subscription) g_dbus_connection_signal_unsubscribe(p->connection, p->subscription);
  p->subscription = 0;
  if (p->timer) {
    g_source_destroy(p->timer);
    g_source_unref(p->timer);
    p->timer = nullptr;
  }
  // done is moved out, so p no longer holds the caller's closure once it has finished.
  auto done = std::move(p->done);
  done(std::move(result));
}

void on_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                 gpointer data) {
  const PendingRef p = *static_cast<PendingRef*>(data);
  guint32 code = 2;
  GVariant* results = nullptr;
  g_variant_get(params, "(u@a{sv})", &code, &results);
  finish(p, Response(code, results));
}

void subscribe(const PendingRef& p) {
  // Each subscription holds its own PendingRef, released when it is unsubscribed.
  p->subscription = g_dbus_connection_signal_subscribe(
      p->connection, kDesktopName, "org.freedesktop.portal.Request", "Response", p->path.c_str(), nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, on_response, new PendingRef(p), [](gpointer d) { delete static_cast<PendingRef*>(d); });
}

} // namespace

void PortalBus::request(const char* interface, const char* method, std::function<GVariant*(const std::string&)> args,
                        milliseconds limit, std::function<void(Result<Response>)> done) {
  auto p = std::make_shared<Pending>();
  p->connection = connection_;
  p->done = std::move(done);
  // The path follows the portal's predictable form: sender "1_42" and token "veltrik3" give the
  // desktop path plus "/request/1_42/veltrik3".
  const std::string handle_token = token();
  // Subscribed before the call: the Response may come before the call's reply.
  p->path = std::string(kDesktopPath) + "/request/" + sender_ + "/" + handle_token;
  subscribe(p);
  // The timer is attached to this bus's context, so it fires on the portal thread like the
  // Response.
  p->timer = g_timeout_source_new(static_cast<guint>(limit_ms(limit)));
  g_source_set_callback(
      p->timer,
      [](gpointer data) -> gboolean {
        const PendingRef p = *static_cast<PendingRef*>(data);
        // On timeout the Request is closed without waiting for a reply, and the caller gets an
        // error; finish also removes the Response subscription.
        g_dbus_connection_call(p->connection, kDesktopName, p->path.c_str(), "org.freedesktop.portal.Request", "Close",
                               nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
        finish(p, Error("the desktop portal gave no answer in time"));
        return G_SOURCE_REMOVE;
      },
      new PendingRef(p), [](gpointer d) { delete static_cast<PendingRef*>(d); });
  g_source_attach(p->timer, context_);
  g_dbus_connection_call(
      connection_, kDesktopName, kDesktopPath, interface, method, args(handle_token), G_VARIANT_TYPE("(o)"),
      G_DBUS_CALL_FLAGS_NONE, limit_ms(limit), nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        // The PendingRef belonging to the call is freed when this callback returns.
        std::unique_ptr<PendingRef> ref(static_cast<PendingRef*>(data));
        const PendingRef& p = *ref;
        GError* err = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &err);
        // A failed call ends the request at once, which also removes the subscription and the
        // timer.
        if (!reply) return finish(p, Error(message_of(err)));
        const gchar* handle = nullptr;
        g_variant_get(reply, "(&o)", &handle);
        // Older front ends choose their own path.
        if (!p->finished && p->path != handle) {
          g_dbus_connection_signal_unsubscribe(p->connection, p->subscription);
          p->path = handle;
          subscribe(p);
        }
        g_variant_unref(reply);
      },
      new PendingRef(p));
}

void PortalBus::close_session(const std::string& handle) {
  // An empty handle means no session, so there is nothing to close. The Close call waits for no
  // reply.
  if (handle.empty()) return;
  g_dbus_connection_call(connection_, kDesktopName, handle.c_str(), "org.freedesktop.portal.Session", "Close", nullptr,
                         nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
}

} // namespace vl::portal
