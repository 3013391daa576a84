#pragma once
// Our own session-bus connection for the desktop portals, served by a thread with its own
// main context: nothing on the UI thread waits on the portal. Answers reach the UI thread
// through MainThread.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <gio/gio.h>

#include "common/error.h"
#include "common/ports.h"

namespace vl::portal {

inline constexpr const char* kDesktopName = "org.freedesktop.portal.Desktop";
inline constexpr const char* kDesktopPath = "/org/freedesktop/portal/desktop";
inline constexpr const char* kRemoteDesktop = "org.freedesktop.portal.RemoteDesktop";
inline constexpr const char* kGlobalShortcuts = "org.freedesktop.portal.GlobalShortcuts";

// What the front end offers: each interface's version, 0 where missing.
struct PortalOffer {
  bool front_end = false;
  uint32_t remote_desktop = 0;
  uint32_t global_shortcuts = 0;
};

// A Request's Response: the code (0 granted, 1 cancelled by the user, 2 other) and results.
struct Response {
  uint32_t code = 2;
  GVariant* results = nullptr; // a{sv}, owned by the Response
  Response() = default;
  Response(uint32_t c, GVariant* r) : code(c), results(r) {}
  Response(Response&& o) noexcept : code(o.code), results(o.results) { o.results = nullptr; }
  Response& operator=(Response&&) = delete;
  ~Response() {
    if (results) g_variant_unref(results);
  }
  // A string entry of the results ("s" or "o"); empty when missing.
  std::string string_at(const char* key) const;
  std::optional<uint32_t> uint_at(const char* key) const;
};

class PortalBus : public std::enable_shared_from_this<PortalBus> {
public:
  // Connects and asks the front end for its interfaces, waiting at most `limit` (the portal
  // may be started by the bus on this first call). Null without a session bus.
  // `hidden`: interface names to act as if missing (test builds).
  static std::shared_ptr<PortalBus> open(MainThread& main, std::chrono::milliseconds limit,
                                         const std::set<std::string>& hidden);
  ~PortalBus();
  PortalBus(const PortalBus&) = delete;
  PortalBus& operator=(const PortalBus&) = delete;

  const PortalOffer& offer() const { return offer_; }
  MainThread& main() { return main_; }

  // Runs `task` on the portal thread, after every task queued before it.
  void run(std::function<void()> task);

  // Portal thread only below.
  GDBusConnection* connection() const { return connection_; }
  // Calls `method` with the arguments `args(token)` builds (its options carry the token as
  // handle_token) and hands over the Request's Response, or an error when the call fails or
  // no Response comes within `limit`.
  void request(const char* interface, const char* method, std::function<GVariant*(const std::string& token)> args,
               std::chrono::milliseconds limit, std::function<void(Result<Response>)> done);
  // A fresh token for handle_token / session_handle_token.
  std::string token();
  // Closes a portal session (org.freedesktop.portal.Session.Close), not waiting.
  void close_session(const std::string& handle);

private:
  explicit PortalBus(MainThread& main);
  void serve();
  void drain();
  PortalOffer ask_offer(std::chrono::milliseconds limit, const std::set<std::string>& hidden);

  MainThread& main_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  std::string sender_; // the unique name as request paths spell it
  PortalOffer offer_;
  uint64_t tokens_ = 0;
  struct Queue;
  std::unique_ptr<Queue> queue_;
  struct Thread;
  std::unique_ptr<Thread> thread_;
};

} // namespace vl::portal
