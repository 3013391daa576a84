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
#include "core/desktop.h"
#include "core/tray_menu.h"
#include "core/window_host.h"
#include "engine/transport.h"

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
  HotkeyService& hotkeys; // the desktop's, as the entry passes it on
  WindowHost& windows;
  Clock& clock;
  DesktopServices& desktop;
  // The program's one HTTP transport, made at start by the entry; never null.
  std::shared_ptr<HttpTransport> http;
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
  DesktopServices& desktop() { return p_.desktop; }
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
