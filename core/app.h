#pragma once
// The application core: state, commands, setup step. Built by the platform entry.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/ports.h"
#include "core/app_state.h"
#include "core/command_router.h"
#include "core/platform_advice.h"
#include "core/tray_menu.h"
#include "core/window_host.h"
#include "hotkey/app_chords.h"
#include "hotkey/ports.h"
#include "keystore/credential_store.h"

namespace vl {

class Enhancer;
class KeyVerifier;
class KeyStore;
class KeyCommands;
class ModelKeyStore;
class HotkeyRegistry;
class EnhanceFlow;

// Everything the core reaches of the desktop, installed by the platform entry.
struct Platform {
  MainThread& main;
  TaskRunner& tasks;
  EventSink& events;
  Notifier& notifier;
  Clipboard& clipboard;
  KeyInjectorFactory& injector;
  HotkeyService& hotkeys;
  WindowHost& windows;
  CredentialStore& credentials;
  Clock& clock;
  FocusProbe* focus = nullptr; // unset: every application gets Control+C / Control+V
  // The copy and paste keys of the system's own terminals; chords.conf comes first.
  std::vector<AppChordRule> builtin_chords = {};
  ModifierProbe* modifiers = nullptr;
  // What the session offers, as "platform_info" reports it.
  std::string platform_info = {};
  PlatformAdvice advice = {};
  // Added to the no-selection message where the keys reach only some windows; empty: none.
  std::string copy_keys_advice = {};
  // The desktop's accessibility settings, started by `open_accessibility_settings`; empty:
  // nothing to open.
  std::vector<std::string> accessibility_settings = {};
  // Whether no tray host took the icon (the page then shows the tray hint).
  std::function<bool()> tray_missing = {};
};

class App {
public:
  explicit App(Platform platform);
  ~App();

  AppState& state() { return state_; }
  CommandRouter& router() { return *router_; }
  Enhancer& enhancer() { return *enhancer_; }
  KeyStore& key_store() { return *keys_; }
  KeyCommands& key_commands() { return *key_commands_; }
  EnhanceFlow& flow() { return *flow_; }
  TrayActions tray_actions();

  // Ends the event loop with `code`: at once without a run; during a run, once the run has
  // ended as a failure and put the clipboard back, or after kQuitWait, whichever is first.
  // Later presses are ignored. False when the loop cannot be asked to end.
  bool quit(int code);
  static constexpr std::chrono::milliseconds kQuitWait{1500};

  // Runs once on the UI thread after both windows exist. `build_tray` creates the tray
  // icon and menu; its failure fails the setup (and the program stops).
  Status setup(const std::function<Status()>& build_tray);

private:
  Platform p_;
  AppState state_;
  std::unique_ptr<KeyStore> keys_;
  std::unique_ptr<Enhancer> enhancer_;
  std::unique_ptr<KeyVerifier> verifier_;
  std::unique_ptr<KeyCommands> key_commands_;
  std::unique_ptr<ModelKeyStore> model_keys_;
  std::unique_ptr<HotkeyRegistry> hotkeys_;
  std::unique_ptr<ChordTable> chords_;
  std::unique_ptr<EnhanceFlow> flow_;
  std::unique_ptr<CommandRouter> router_;
  bool quitting_ = false;
};

} // namespace vl
