/*
 * Types through the remote-desktop portal. PortalKeys requests a session with a keyboard, saves or
 * drops its restore token and tracks whether typing is possible, and each injector it creates
 * sends keysyms only while that state is Ready. Portal callbacks hold a weak_ptr to alive_ and do
 * nothing once PortalKeys is gone. A press while idle reports the earlier reason and starts a new
 * request, so typing works from the next run.
 */
#include "platform/linux/logic/portal_keys.h"

#include "platform/linux/logic/key_names.h"

#include <set>
#include <utility>

#include "common/files.h"
#include "common/text.h"

namespace vl {
namespace {

const char* keysym_name(ModifierKey key) {
  switch (key) {
  case ModifierKey::Shift: return "Shift_L";
  case ModifierKey::Control: return "Control_L";
  case ModifierKey::Alt: return "Alt_L";
  case ModifierKey::Super: return "Super_L";
  case ModifierKey::ShiftR: return "Shift_R";
  case ModifierKey::ControlR: return "Control_R";
  case ModifierKey::AltR: return "Alt_R";
  case ModifierKey::SuperR: return "Super_R";
  case ModifierKey::Level3: return "ISO_Level3_Shift";
  }
  return "";
}

// Keysym events in one session; releases what it pressed when dropped.
class PortalInjector final : public KeyInjector {
public:
  PortalInjector(RemoteDesktopPort& port, std::function<bool()> active) : port_(port), active_(std::move(active)) {}
  // Releases every key still held so none stays down on the desktop, but only while the session is
  // still usable.
  ~PortalInjector() override {
    if (!active_()) return;
    for (uint32_t sym : pressed_) port_.keysym(sym, false);
  }

  Status modifier(ModifierKey key, bool press) override {
    auto sym = port_.keysym_named(keysym_name(key));
    if (!sym) return Error(std::string("no keysym for ") + keysym_name(key));
    // Releasing a key never pressed here would reach the desktop as a stray release.
    if (!press && !pressed_.count(*sym)) return {};
    return send(*sym, press);
  }
  Status character(char32_t ch, bool press) override {
    auto sym = port_.keysym_of(ch);
    if (!sym) return Error("no keysym for U+" + std::to_string(static_cast<uint32_t>(ch)));
    return send(*sym, press);
  }
  Status named_key(const std::string& name, bool press) override {
    auto sym = port_.keysym_named(keysym_name_of(name));
    if (!sym) return Error("no keysym named " + name);
    return send(*sym, press);
  }

private:
  // pressed_ is a set, so a repeated press of one keysym is stored once and a single release
  // clears it.
  Status send(uint32_t sym, bool press) {
    if (!active_()) return Error(kKeysEnded);
    port_.keysym(sym, press);
    if (press)
      pressed_.insert(sym);
    else
      pressed_.erase(sym);
    return {};
  }

  RemoteDesktopPort& port_;
  std::function<bool()> active_;
  std::set<uint32_t> pressed_;
};

} // namespace

PortalKeys::PortalKeys(RemoteDesktopPort& port, TokenStore& tokens, DiagLine diag)
    : port_(port), tokens_(tokens), diag_(std::move(diag)) {
  port_.on_session_closed([this, alive = std::weak_ptr<bool>(alive_)] {
    if (alive.lock()) closed();
  });
}

PortalKeys::~PortalKeys() { *alive_ = false; }

void PortalKeys::ask() {
  // A request already in progress is not sent a second time.
  if (state_ == State::Asking) return;
  // A token is only of use where the portal can restore a session (version 2 and later).
  if (port_.version() < 2) tokens_.drop();
  ask(port_.version() >= 2);
}

void PortalKeys::ask(bool with_token) {
  state_ = State::Asking;
  RemoteDesktopRequest request;
  request.persist = port_.version() >= 2;
  // load() may find nothing, so sent_token records whether a token actually went out, not whether
  // one was wanted.
  if (with_token) request.restore_token = tokens_.load();
  const bool sent_token = request.restore_token.has_value();
  diag_(std::string("[portal] asking for the remote-desktop keyboard (version ") + std::to_string(port_.version()) +
        (sent_token ? ", with the saved restore token)" : ")"));
  port_.start_session(request, [this, sent_token, alive = std::weak_ptr<bool>(alive_)](RemoteDesktopStart start) {
    if (alive.lock()) answered(start, sent_token);
  });
}

void PortalKeys::answered(const RemoteDesktopStart& start, bool sent_token) {
  const bool usable = start.answer == PortalAnswer::Granted && start.keyboard;
  // The token is dropped before asking again without one, so a second refusal takes the plain
  // failure path and cannot loop.
  if (!usable && sent_token) {
    // The desktop no longer knows the approval: a fresh request, not a failure.
    diag_("[portal] the saved restore token was not accepted (" + start.detail + "); asking anew");
    tokens_.drop();
    return ask(false);
  }
  if (!usable) {
    // A session granted without a keyboard is closed rather than kept.
    if (start.answer == PortalAnswer::Granted) port_.close_session();
    state_ = State::Idle;
    why_ = start.answer == PortalAnswer::Denied ? kKeysDenied : kKeysFailed;
    diag_(std::string("[portal] no remote-desktop keyboard: ") +
          (start.answer == PortalAnswer::Denied ? "declined"
           : start.keyboard                     ? start.detail
                                                : "the keyboard was not granted " + start.detail));
    return;
  }
  state_ = State::Ready;
  diag_("[portal] the remote-desktop keyboard is ready");
  // Restore tokens exist only from version 2 on; before that the state becomes Ready with nothing
  // to store.
  if (port_.version() < 2) return;
  if (start.restore_token && !start.restore_token->empty()) {
    if (Status st = tokens_.save(*start.restore_token); !st)
      diag_("[portal] could not save the restore token: " + st.error().message());
  } else {
    // A session that returned no token leaves no stale saved token for the next request.
    tokens_.drop();
  }
}

void PortalKeys::closed() {
  // A close while asking or idle changes nothing, so why_ keeps the reason from the failed
  // request.
  if (state_ != State::Ready) return;
  diag_("[portal] the desktop ended the remote-desktop session");
  state_ = State::Idle;
  why_ = kKeysEnded;
}

Status PortalKeys::ready() {
  switch (state_) {
  case State::Ready: return {};
  case State::Asking: return Error(kKeysAsking);
  case State::Idle: break;
  }
  // This press asks again; the run after the user's answer can type.
  const char* why = why_;
  ask();
  return Error(why);
}

std::unique_ptr<KeyInjector> PortalKeys::create() {
  // The check reads state_ on every send, so an injector made while Ready starts failing with
  // kKeysEnded once the session closes or PortalKeys is destroyed.
  return std::make_unique<PortalInjector>(
      port_, [this, alive = std::weak_ptr<bool>(alive_)] { return alive.lock() && state_ == State::Ready; });
}

std::optional<std::string> FileTokenStore::load() {
  const auto path = path_();
  if (!path) return std::nullopt;
  const auto read = read_small_file(*path);
  if (!read) return std::nullopt;
  const std::string text(trim_unicode(*read));
  // Surrounding whitespace is trimmed, and an empty file or one that is not valid UTF-8 counts as
  // no token.
  if (text.empty() || !utf8_valid(text)) return std::nullopt;
  return text;
}

Status FileTokenStore::save(const std::string& token) {
  const auto path = path_();
  if (!path) return Error("config dir unavailable");
  return write_private_file(*path, token);
}

void FileTokenStore::drop() {
  // A failed removal is ignored, and without a config dir there is nothing to drop.
  if (const auto path = path_()) (void)remove_file(*path);
}

} // namespace vl
