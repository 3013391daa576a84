#pragma once
// Keys typed through the RemoteDesktop portal: one approved session with the keyboard,
// asked for at start, its restore token kept where the portal can use one.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "hotkey/ports.h"
#include "platform/linux/logic/portal_ports.h"

namespace vl {

// "Veltrik may not type keys: …" texts; each ends with what the user can do.
inline constexpr const char* kKeysAsking =
    "Veltrik is waiting for your permission to type keys: allow it in the desktop's dialog, then press the hotkey "
    "again.";
inline constexpr const char* kKeysDenied =
    "Veltrik may not type the copy and paste keys: the desktop's permission was declined. Allow it in the dialog "
    "shown now, then press the hotkey again.";
inline constexpr const char* kKeysEnded =
    "Veltrik's permission to type keys has ended. Allow it again in the dialog shown now, then press the hotkey "
    "again.";
inline constexpr const char* kKeysFailed =
    "The desktop did not let Veltrik type keys. Allow it in the dialog shown now, then press the hotkey again.";

class PortalKeys final : public KeyInjectorFactory {
public:
  using DiagLine = std::function<void(std::string_view)>;
  PortalKeys(RemoteDesktopPort& port, TokenStore& tokens, DiagLine diag);
  ~PortalKeys() override;

  // Asks for the session. Called at start: the approval dialog takes the focus, which
  // must not happen between the press and the copy.
  void ask();
  Status ready() override;
  std::unique_ptr<KeyInjector> create() override;

  bool active() const { return state_ == State::Ready; }

private:
  enum class State { Idle, Asking, Ready };
  void ask(bool with_token);
  void answered(const RemoteDesktopStart& start, bool sent_token);
  void closed();

  RemoteDesktopPort& port_;
  TokenStore& tokens_;
  DiagLine diag_;
  State state_ = State::Idle;
  const char* why_ = kKeysFailed; // what the next press tells the user while idle
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// A restore token in a file of its own: 0600, replaced atomically.
class FileTokenStore final : public TokenStore {
public:
  explicit FileTokenStore(std::function<std::optional<std::string>()> path) : path_(std::move(path)) {}
  std::optional<std::string> load() override;
  Status save(const std::string& token) override;
  void drop() override;

private:
  std::function<std::optional<std::string>()> path_;
};

} // namespace vl
