#pragma once
// What the desktop portals (RemoteDesktop for keys, GlobalShortcuts for the trigger) offer
// the logic. Implemented over D-Bus in platform/linux/portal; unit tests use recording
// fakes. Every call is made on the UI thread and every callback arrives there.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "common/error.h"

namespace vl {

// How the desktop answered a request that may show the user a dialog.
enum class PortalAnswer { Granted, Denied, Failed };

struct RemoteDesktopRequest {
  bool persist = false;                     // persist_mode 2: kept until the user revokes it
  std::optional<std::string> restore_token; // an earlier approval to reuse
};

struct RemoteDesktopStart {
  PortalAnswer answer = PortalAnswer::Failed;
  std::string detail;    // why it failed, for the log
  bool keyboard = false; // the keyboard device was granted
  std::optional<std::string> restore_token;
};

class RemoteDesktopPort {
public:
  virtual ~RemoteDesktopPort() = default;
  // The portal interface's version property; 0 when the portal is missing.
  virtual uint32_t version() const = 0;
  // A new session (CreateSession, SelectDevices with the keyboard, Start); any earlier one
  // is closed first. `done` is called once, within a bounded time.
  virtual void start_session(const RemoteDesktopRequest& request, std::function<void(RemoteDesktopStart)> done) = 0;
  virtual void close_session() = 0;
  // The desktop ended the session (revoked, closed, a key refused).
  virtual void on_session_closed(std::function<void()> handler) = 0;
  // Sent in call order.
  virtual void keysym(uint32_t keysym, bool press) = 0;
  virtual std::optional<uint32_t> keysym_of(char32_t ch) const = 0;
  virtual std::optional<uint32_t> keysym_named(const std::string& name) const = 0;
};

// The saved restore token.
class TokenStore {
public:
  virtual ~TokenStore() = default;
  virtual std::optional<std::string> load() = 0;
  virtual Status save(const std::string& token) = 0;
  virtual void drop() = 0;
};

struct ShortcutRequest {
  std::string id;
  std::string description;
  std::string preferred_trigger; // e.g. "CTRL+ALT+p"
};

class GlobalShortcutsPort {
public:
  virtual ~GlobalShortcutsPort() = default;
  virtual uint32_t version() const = 0;
  // A new session with this one shortcut (the earlier session closed); `done` gets the
  // trigger the desktop assigned, as it describes it (may be empty), within a bounded time.
  virtual void bind(const ShortcutRequest& request, std::function<void(Result<std::string>)> done) = 0;
  struct Signals {
    std::function<void(const std::string& id)> activated;
    std::function<void(const std::string& id)> deactivated;
    std::function<void(const std::string& id, const std::string& trigger)> changed;
  };
  virtual void on_signals(Signals signals) = 0;
};

} // namespace vl
