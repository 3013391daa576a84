/*
 * Builds every Win32 desktop service in one step and fails only when the clipboard cannot be made;
 * the other services are constructed without a check.
 */
#include "platform/windows/app/services.h"

#include <memory>
#include <utility>

#include "common/diag.h"
#include "platform/windows/app/altgr_hotkeys.h"
#include "platform/windows/credman/credman_store.h"
#include "platform/windows/credman/dpapi_seal.h"
#include "platform/windows/win32/send_input_injector.h"
#include "platform/windows/win32/win32_clipboard.h"
#include "platform/windows/win32/win32_hotkey.h"
#include "platform/windows/win32/win32_tray.h"
#include "platform/windows/win32/windows_chords.h"

namespace vl::win {

Result<WindowsServices> make_windows_services() {
  auto clipboard = Win32Clipboard::create();
  if (!clipboard) return clipboard.error().wrap("the clipboard");
  WindowsServices s;
  auto balloons = std::make_unique<win32::BalloonNotifier>();
  // The raw pointer is taken before the notifier moves into `desktop`; moving the unique_ptr keeps
  // the same object, so `balloons` stays valid while `desktop` owns it.
  s.balloons = balloons.get();
  DesktopServices& d = s.desktop;
  d.notifier = std::move(balloons);
  d.clipboard = std::move(*clipboard);
  d.injector = make_send_input_factory();
  d.hotkeys =
      std::make_unique<AltGrCheckedHotkeys>(std::make_unique<win32::Win32HotkeyService>(), current_altgr_layout, diag);
  d.credentials = std::make_unique<CredmanStore>();
  d.key_seal = &dpapi_seal();
  d.focus = std::make_unique<ForegroundFocusProbe>();
  d.modifiers = std::make_unique<AsyncModifierProbe>();
  d.platform_info = "windows";
  d.accessibility_settings.assign(std::begin(kPrivacySettings), std::end(kPrivacySettings));
  d.builtin_chords = windows_chord_rules();
  return s;
}

} // namespace vl::win
