// Veltrik: the tray program. The program lives in platform/linux/entry.cpp and launch.cpp;
// this file only picks the desktop services.
#include <cstdlib>

#include "platform/linux/entry.h"
#include "platform/linux/gtk_clipboard.h"
#include "platform/linux/launch.h"
#include "platform/linux/libnotify_notifier.h"
#include "platform/linux/secret/libsecret_store.h"
#include "platform/linux/x11_focus.h"
#include "platform/linux/x11_hotkey.h"
#include "platform/linux/x11_key_injector.h"
#include "platform/linux/x11_modifiers.h"

#ifdef VELTRIK_TEST_HOOKS
#include "platform/linux/test_hooks.h"
#endif

int main(int argc, char** argv) {
  using namespace vl;
  linux_shell::EntryOptions options;
  options.make_services = [](MainThread& main) {
    linux_shell::DesktopServices s;
    s.notifier = std::make_unique<LibnotifyNotifier>();
    s.clipboard = std::make_unique<GtkClipboardService>(main);
    s.injector = std::make_unique<X11KeyInjectorFactory>();
    s.hotkeys = std::make_unique<X11HotkeyService>();
    s.credentials = std::make_unique<LibsecretStore>();
    s.focus = std::make_unique<X11FocusProbe>();
    s.modifiers = std::make_unique<X11ModifierProbe>();
    return s;
  };
#ifdef VELTRIK_TEST_HOOKS
  linux_shell::install_test_hooks(options);
  // Tests run several programs on one bus; the one-instance tests ask for the rule.
  options.single_instance = std::getenv("VELTRIK_TEST_SINGLE_INSTANCE") != nullptr;
#endif
  return linux_shell::launch(argc, argv, std::move(options));
}
