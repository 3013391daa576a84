/*
 * Implements RemoteDesktopPort on the portal thread. Each public call queues work through
 * PortalBus::run, and a session is built by chaining CreateSession, SelectDevices and Start
 * through request callbacks, each step going on only when the previous Response code is 0. Session
 * state lives in a shared SessionState that only the portal thread touches. Answers and close
 * notices are posted to the UI thread through MainThread and dropped once the port is gone.
 * Keysyms go out one NotifyKeyboardKeysym call at a time, the next one sent from the previous
 * call's completion. A refused key or the Closed signal clears the handle, which stops further
 * keys.
 */
#include "platform/linux/portal/remote_desktop.h"

#include <deque>
#include <utility>

#include <xkbcommon/xkbcommon.h>

#include "common/diag.h"

namespace vl::portal {
namespace {

using std::chrono::milliseconds;

// Steps without a dialog answer at once; Start may wait for the user.
constexpr milliseconds kStepLimit{10000};
// Start can show an approval dialog, so this limit is the user's time to answer rather than the
// portal's.
constexpr milliseconds kApprovalLimit{120000};
// Device bit for the keyboard: sent as "types" in SelectDevices and tested against the granted
// "devices" mask after Start.
constexpr uint32_t kKeyboardDevice = 1;
constexpr uint32_t kPersistUntilRevoked = 2;

// Builds the a{sv} options every Request needs, handle_token first, then any extra pairs in order.
GVariant* options(const std::string& token, std::initializer_list<std::pair<const char*, GVariant*>> extra = {}) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&b, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  for (auto [key, value] : extra) g_variant_builder_add(&b, "{sv}", key, value);
  return g_variant_builder_end(&b);
}

// What the portal thread keeps of the session; the UI side only sees answers.
struct SessionState {
  // Empty means no session; keysym and send_next_key check it, and end and lost clear it.
  std::string handle;
  // 0 while no Closed subscription is held; end unsubscribes and resets it.
  guint closed_subscription = 0;
  std::function<void()> closed; // posts to the UI thread
  // The front end handles each call on a thread of its own, so two calls in flight may reach
  // the desktop swapped (a key's release before its press): one key at a time.
  std::deque<std::pair<uint32_t, bool>> keys;
  // True while a NotifyKeyboardKeysym call is outstanding; keysym starts sending only when false,
  // and otherwise the completion picks up the queue.
  bool key_in_flight = false;
};

class PortalRemoteDesktop final : public RemoteDesktopPort {
public:
  explicit PortalRemoteDesktop(std::shared_ptr<PortalBus> bus)
      : bus_(std::move(bus)), state_(std::make_shared<SessionState>()) {}
  // Flips alive_ first so answers already posted are not delivered. The session is then ended on
  // the portal thread with copies of the shared pointers, so the bus and state outlive this
  // object.
  ~PortalRemoteDesktop() override {
    *alive_ = false;
    bus_->run([bus = bus_, state = state_] { end(*bus, *state); });
  }

  uint32_t version() const override { return bus_->offer().remote_desktop; }

  // Any previous session is ended first, so a second start replaces the session rather than adding
  // one; reply moves the result to the UI thread.
  void start_session(const RemoteDesktopRequest& request, std::function<void(RemoteDesktopStart)> done) override {
    // The answer crosses to the UI thread; a port gone by then drops it.
    auto reply = [main = &bus_->main(), alive = std::weak_ptr<bool>(alive_),
                  done = std::move(done)](RemoteDesktopStart start) {
      (void)main->post([alive, done, start = std::move(start)] {
        // lock() fails once the port, and with it alive_, has been destroyed.
        if (alive.lock()) done(start);
      });
    };
    bus_->run([bus = bus_, state = state_, request, reply = std::move(reply)] {
      end(*bus, *state);
      create(bus, state, request, reply);
    });
  }

  // Queued after earlier tasks, so it closes whatever session those tasks left.
  void close_session() override {
    bus_->run([bus = bus_, state = state_] { end(*bus, *state); });
  }

  void on_session_closed(std::function<void()> handler) override {
    auto post = [main = &bus_->main(), alive = std::weak_ptr<bool>(alive_), handler = std::move(handler)] {
      (void)main->post([alive, handler] {
        if (alive.lock()) handler();
      });
    };
    // Stored on the portal thread because lost reads it there; calling it only posts to the UI
    // thread.
    bus_->run([state = state_, post = std::move(post)] { state->closed = post; });
  }

  void keysym(uint32_t sym, bool press) override {
    bus_->run([bus = bus_, state = state_, sym, press] {
      // Keys sent while no session exists are dropped, not kept for a later one.
      if (state->handle.empty()) return;
      state->keys.emplace_back(sym, press);
      if (!state->key_in_flight) send_next_key(bus, state);
    });
  }

  // Maps a Unicode code point through xkbcommon, for example 'a' to XKB_KEY_a; characters without
  // a keysym give nullopt.
  std::optional<uint32_t> keysym_of(char32_t ch) const override {
    const xkb_keysym_t sym = xkb_utf32_to_keysym(static_cast<uint32_t>(ch));
    if (sym == XKB_KEY_NoSymbol) return std::nullopt;
    return sym;
  }

  std::optional<uint32_t> keysym_named(const std::string& name) const override {
    const xkb_keysym_t sym = xkb_keysym_from_name(name.c_str(), XKB_KEYSYM_NO_FLAGS);
    if (sym == XKB_KEY_NoSymbol) return std::nullopt;
    return sym;
  }

private:
  using Reply = std::function<void(RemoteDesktopStart)>;

  // Called from keysym and from every call completion. An empty queue or a lost session clears
  // what is left and resets key_in_flight, so the next keysym starts sending again.
  static void send_next_key(const std::shared_ptr<PortalBus>& bus, const std::shared_ptr<SessionState>& state) {
    if (state->keys.empty() || state->handle.empty()) {
      state->keys.clear();
      state->key_in_flight = false;
      return;
    }
    const auto [sym, press] = state->keys.front();
    state->keys.pop_front();
    state->key_in_flight = true;
    // Keeps the bus and state alive until the completion runs, and records the handle the key went
    // out under.
    struct Sent {
      std::shared_ptr<PortalBus> bus;
      std::shared_ptr<SessionState> state;
      std::string handle;
    };
    // The nullptr fills a{sv} with empty options; the keysym goes as int32 and the state as 1 for
    // press, 0 for release.
    g_dbus_connection_call(
        bus->connection(), kDesktopName, kDesktopPath, kRemoteDesktop, "NotifyKeyboardKeysym",
        g_variant_new("(oa{sv}iu)", state->handle.c_str(), nullptr, static_cast<gint32>(sym), press ? 1u : 0u), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
          std::unique_ptr<Sent> sent(static_cast<Sent*>(data));
          GError* err = nullptr;
          if (GVariant* r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &err)) {
            g_variant_unref(r);
          } else {
            diag(std::string("[portal] a key was refused: ") + err->message);
            g_error_free(err);
            // The session is no longer of use (revoked, closed on the desktop's side).
            if (sent->state->handle == sent->handle) lost(*sent->state);
          }
          // Sending goes on after success or failure; after a loss the cleared handle makes this
          // call drop the queue.
          send_next_key(sent->bus, sent->state);
        },
        new Sent{bus, state, state->handle});
  }

  // Clearing the handle stops further keys; the closed handler, when set, reports the loss on the
  // UI thread.
  static void lost(SessionState& state) {
    state.handle.clear();
    if (state.closed) state.closed();
  }

  // Runs before each new session, on close and on destruction. Unsubscribing Closed stops a later
  // signal from reaching lost, and the portal is asked to close without waiting.
  static void end(PortalBus& bus, SessionState& state) {
    if (state.closed_subscription) g_dbus_connection_signal_unsubscribe(bus.connection(), state.closed_subscription);
    state.closed_subscription = 0;
    bus.close_session(state.handle);
    state.handle.clear();
  }

  static RemoteDesktopStart failed(PortalAnswer answer, std::string detail) {
    RemoteDesktopStart s;
    s.answer = answer;
    s.detail = std::move(detail);
    return s;
  }

  // A Response other than 0: 1 is the user's "no".
  static RemoteDesktopStart refused(const char* step, const Response& r) {
    // For example, code 1 gives Denied with "Start answered 1", and code 2 gives Failed.
    return failed(r.code == 1 ? PortalAnswer::Denied : PortalAnswer::Failed,
                  std::string(step) + " answered " + std::to_string(r.code));
  }

  static void create(std::shared_ptr<PortalBus> bus, std::shared_ptr<SessionState> state, RemoteDesktopRequest request,
                     Reply reply) {
    // Taken before the request so the same value goes out as session_handle_token; the portal
    // answers with the handle in session_handle.
    const std::string session_token = bus->token();
    bus->request(
        kRemoteDesktop, "CreateSession",
        [session_token](const std::string& token) {
          return g_variant_new("(@a{sv})",
                               options(token, {{"session_handle_token", g_variant_new_string(session_token.c_str())}}));
        },
        kStepLimit,
        [bus, state, request, reply](Result<Response> r) {
          if (!r) return reply(failed(PortalAnswer::Failed, "CreateSession: " + r.error().message()));
          if (r->code != 0) return reply(refused("CreateSession", *r));
          const std::string handle = r->string_at("session_handle");
          if (handle.empty()) return reply(failed(PortalAnswer::Failed, "CreateSession gave no session"));
          adopt(*bus, state, handle);
          select(bus, state, request, reply);
        });
  }

  // The desktop may end the session at any time (the user revoked it).
  static void adopt(PortalBus& bus, const std::shared_ptr<SessionState>& state, const std::string& handle) {
    using Weak = std::weak_ptr<SessionState>;
    // The handle is set before subscribing, so a Closed signal always finds it to clear.
    state->handle = handle;
    state->closed_subscription = g_dbus_connection_signal_subscribe(
        bus.connection(), kDesktopName, "org.freedesktop.portal.Session", "Closed", handle.c_str(), nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer data) {
          // The weak pointer keeps the subscription from holding the state alive; its destroy
          // notify frees it once unsubscribed.
          if (auto state = static_cast<Weak*>(data)->lock()) lost(*state);
        },
        new Weak(state), [](gpointer d) { delete static_cast<Weak*>(d); });
  }

  static void select(std::shared_ptr<PortalBus> bus, std::shared_ptr<SessionState> state, RemoteDesktopRequest request,
                     Reply reply) {
    const std::string handle = state->handle;
    bus->request(
        kRemoteDesktop, "SelectDevices",
        [handle, request](const std::string& token) {
          GVariantBuilder b;
          g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
          g_variant_builder_add(&b, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
          g_variant_builder_add(&b, "{sv}", "types", g_variant_new_uint32(kKeyboardDevice));
          // persist_mode asks the portal to keep the approval until revoked, and a restore_token
          // from an earlier Start lets it reuse that approval.
          if (request.persist)
            g_variant_builder_add(&b, "{sv}", "persist_mode", g_variant_new_uint32(kPersistUntilRevoked));
          if (request.restore_token)
            g_variant_builder_add(&b, "{sv}", "restore_token", g_variant_new_string(request.restore_token->c_str()));
          return g_variant_new("(oa{sv})", handle.c_str(), &b);
        },
        kStepLimit,
        [bus, state, reply](Result<Response> r) {
          if (!r) return reply(failed(PortalAnswer::Failed, "SelectDevices: " + r.error().message()));
          if (r->code != 0) return reply(refused("SelectDevices", *r));
          start(bus, state, reply);
        });
  }

  static void start(std::shared_ptr<PortalBus> bus, std::shared_ptr<SessionState> state, Reply reply) {
    const std::string handle = state->handle;
    bus->request(
        kRemoteDesktop, "Start",
        [handle](const std::string& token) { return g_variant_new("(os@a{sv})", handle.c_str(), "", options(token)); },
        kApprovalLimit,
        [bus, state, reply](Result<Response> r) {
          if (!r) return reply(failed(PortalAnswer::Failed, "Start: " + r.error().message()));
          if (r->code != 0) {
            // A refused Start ends the session here, so keys never reach a session the user turned
            // down.
            end(*bus, *state);
            return reply(refused("Start", *r));
          }
          RemoteDesktopStart s;
          s.answer = PortalAnswer::Granted;
          // For example, a devices mask of 3 gives true, while 2 or a missing entry (0) gives
          // false.
          s.keyboard = (r->uint_at("devices").value_or(0) & kKeyboardDevice) != 0;
          const std::string token = r->string_at("restore_token");
          if (!token.empty()) s.restore_token = token;
          // Records the granted mask when the keyboard was not among it.
          if (!s.keyboard) s.detail = "(devices " + std::to_string(r->uint_at("devices").value_or(0)) + ")";
          reply(s);
        });
  }

  std::shared_ptr<PortalBus> bus_;
  std::shared_ptr<SessionState> state_; // portal thread only
  // Callbacks hold weak copies; they deliver only while this pointer lives.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace

std::unique_ptr<RemoteDesktopPort> make_remote_desktop(std::shared_ptr<PortalBus> bus) {
  return std::make_unique<PortalRemoteDesktop>(std::move(bus));
}

} // namespace vl::portal
