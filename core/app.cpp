/*
 * Builds the core's objects from the platform services and wires them together through lambdas
 * holding raw pointers to members App owns, so each object must be created before the one whose
 * callback uses it. The key store feeds the enhancer, the verifier feeds the key commands, the
 * enhancer feeds the flow, and the registry passes hotkey events to the flow. quit waits for a
 * running enhance through the UI thread before ending the loop, and setup runs the startup steps.
 */
#include "core/app.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "common/config.h"
#include "common/diag.h"
#include "common/files.h"
#include "core/commands.h"
#include "core/provider_commands.h"
#include "engine/enhancer.h"
#include "engine/key_verifier.h"
#include "hotkey/app_chords.h"
#include "hotkey/enhance_flow.h"
#include "hotkey/hotkey_registry.h"
#include "keystore/key_commands.h"
#include "keystore/key_store.h"
#include "keystore/model_key.h"

namespace vl {

App::App(Platform platform) : p_(platform) {
  keys_ = std::make_unique<KeyStore>(*p_.desktop.credentials, config_dir, vl::diag,
                                     p_.desktop.key_seal ? *p_.desktop.key_seal : plain_seal());
  // keys_ must already exist: the key reader captures its pointer now.
  enhancer_ = std::make_unique<Enhancer>(
      p_.events, [ks = keys_.get()] { return ks->read_key(); }, Endpoints::from_env(), p_.http);
  model_keys_ = std::make_unique<ModelKeyStore>(*p_.desktop.credentials);
  enhancer_->set_provider(nullptr, [mk = model_keys_.get()] { return mk->read(); });
  verifier_ = std::make_unique<KeyVerifier>(enhancer_->endpoints().anthropic, p_.http);
  key_commands_ = std::make_unique<KeyCommands>(
      *keys_, p_.tasks, [v = verifier_.get()](const std::string& key, std::function<void(Status)> done) {
        v->verify(key, std::move(done));
      });

  FlowDeps deps{state_,
                *p_.desktop.clipboard,
                p_.main,
                *p_.desktop.injector,
                *p_.desktop.notifier,
                p_.events,
                p_.clock,
                p_.tasks,
                [e = enhancer_.get()](const std::string& draft, const std::string& preset,
                                      std::function<void(Result<std::string>)> done) {
                  e->enhance(draft, preset, std::move(done));
                }};
  // Read once at start; a bad file is reported and the built-in chords are used.
  const auto dir = config_dir();
  chords_ = std::make_unique<ChordTable>(
      dir ? load_chord_table(*dir + "/" + kChordsFileName, p_.desktop.builtin_chords, vl::diag)
          : ChordTable(p_.desktop.builtin_chords));
  deps.focus = p_.desktop.focus.get();
  deps.chords = chords_.get();
  deps.modifiers = p_.desktop.modifiers.get();
  deps.copy_help.keys_advice = p_.desktop.copy_keys_advice;
  if (dir) deps.copy_help.settings_folder = *dir;
  flow_ = std::make_unique<EnhanceFlow>(std::move(deps));
  hotkeys_ =
      std::make_unique<HotkeyRegistry>(state_, p_.hotkeys, [f = flow_.get()](HotkeyState s) { f->on_hotkey_event(s); });
  p_.hotkeys.watch_trigger(
      [&events = p_.events](const std::string& trigger) { events.emit("hotkey:trigger", trigger); });
  router_ = std::make_unique<CommandRouter>(p_.tasks);
  register_commands(*router_, p_, *enhancer_, *key_commands_, *hotkeys_);
  register_provider_commands(*router_, *enhancer_, *model_keys_, [] { return config_dir(); });
}

App::~App() = default;

namespace {
void exit_now(int code) {
  std::fflush(nullptr);
  // _Exit skips destructors and exit handlers, so buffered output is flushed first or it would be
  // lost.
  std::_Exit(code);
}
} // namespace

TrayActions App::tray_actions() {
  TrayActions a;
  a.show_settings = [this] { p_.windows.show_settings(); };
  a.request_exit = [this](int code) { return quit(code); };
  a.exit_now = exit_now;
  return a;
}

bool App::quit(int code) {
  // With no run in progress the flow is stopped with no callback and the loop is asked to end
  // directly.
  if (!flow_->running()) {
    flow_->stop({});
    return p_.windows.request_exit(code);
  }
  if (quitting_) return true;
  quitting_ = true;
  // The run puts the clipboard back through the UI thread: the loop keeps running until then.
  auto left = std::make_shared<std::atomic<bool>>(false);
  auto leave = [this, code, left] {
    // leave can be reached twice, from the stop callback and from the timer; the exchange lets
    // only the first one act.
    if (left->exchange(true)) return;
    // When the loop cannot be asked to end, the process exits at once with the same code.
    if (!p_.windows.request_exit(code)) exit_now(code);
  };
  diag("[quit] ending the running enhance first");
  // The stop callback posts leave to the UI thread rather than calling it on the thread that ends
  // the run.
  flow_->stop([this, leave] { (void)p_.main.post(leave); });
  // When the timer cannot be queued, leave runs at once without waiting for the run.
  if (!p_.main.post_after(kQuitWait, leave)) leave();
  return true;
}

Status App::setup(const std::function<Status()>& build_tray) {
  // The preset is set before the tray exists, so the menu and first run see "default".
  state_.set_preset("default");
  if (build_tray) {
    if (auto s = build_tray(); !s) return s.error().wrap("build tray");
  }
  // The key read may wait on the Secret Service: off the UI thread, the window back on it.
  p_.tasks.spawn([this] {
    // The hosted service and the own model need no Anthropic key.
    if (const Provider chosen = enhancer_->provider().provider;
        chosen == Provider::OpenAi || chosen == Provider::Hosted)
      return;
    // The key read runs on a pool thread; showing the settings window is posted back to the UI
    // thread.
    if (!keys_->read_key()) (void)p_.main.post([this] { p_.windows.show_settings(); });
  });
  // Hotkeys are registered after the key check is spawned, so the check's result may arrive
  // afterwards.
  hotkeys_->register_at_startup();
  p_.windows.overlay_on_all_workspaces();
  return {};
}

} // namespace vl
