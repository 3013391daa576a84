#include "platform/linux/session.h"

#include "platform/linux/dbus/libnotify_notifier.h"
#include "platform/linux/gtk/gtk_clipboard.h"
#include "platform/linux/secret/libsecret_store.h"
#include "platform/linux/x11/x11_focus.h"
#include "platform/linux/x11/x11_hotkey.h"
#include "platform/linux/x11/x11_key_injector.h"
#include "platform/linux/x11/x11_modifiers.h"

namespace vl::linux_shell {

DesktopServices make_session_services(MainThread& main) {
  DesktopServices s;
  s.notifier = std::make_unique<LibnotifyNotifier>();
  s.clipboard = std::make_unique<GtkClipboardService>(main);
  s.injector = std::make_unique<X11KeyInjectorFactory>();
  s.hotkeys = std::make_unique<X11HotkeyService>();
  s.credentials = std::make_unique<LibsecretStore>();
  s.focus = std::make_unique<X11FocusProbe>();
  s.modifiers = std::make_unique<X11ModifierProbe>();
  return s;
}

} // namespace vl::linux_shell
