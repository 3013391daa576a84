#pragma once
// The desktop's services as ports, made once by the platform entry (some need the display).
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/ports.h"
#include "core/platform_advice.h"
#include "hotkey/app_chords.h"
#include "hotkey/ports.h"
#include "keystore/credential_store.h"
#include "keystore/key_file_seal.h"

namespace vl {

struct DesktopServices {
  // What the services below share (a connection to the desktop); destroyed after them.
  std::shared_ptr<void> session;
  std::unique_ptr<Notifier> notifier;
  std::unique_ptr<Clipboard> clipboard;
  std::unique_ptr<KeyInjectorFactory> injector;
  std::unique_ptr<HotkeyService> hotkeys;
  std::unique_ptr<CredentialStore> credentials;
  const KeyFileSeal* key_seal = nullptr;    // null: the key file holds the key as it is
  std::unique_ptr<FocusProbe> focus;        // null: every application gets Control+C / Control+V
  std::unique_ptr<ModifierProbe> modifiers; // null where no client can read held keys
  std::string platform_info;                // what "platform_info" reports
  PlatformAdvice advice;                    // what "platform_advice" reports
  // Added to the no-selection message where the keys reach only some windows; empty: none.
  std::string copy_keys_advice;
  // The desktop's accessibility settings, started by `open_accessibility_settings`; empty:
  // nothing to open.
  std::vector<std::string> accessibility_settings;
  // The copy and paste keys of the system's own terminals; chords.conf comes first.
  std::vector<AppChordRule> builtin_chords;
  // Whether an `--enhance` request starts a run; false where the desktop's own binding
  // already started it (its press is seen twice). Unset: always.
  std::function<bool()> admit_enhance_request;
};

} // namespace vl
