/*
 * Chooses the desktop services for the session the program runs in. An X11 session gets X11 and
 * GTK services throughout. So does a Wayland session whose compositor does not answer, with advice
 * that only XWayland windows receive keys. Otherwise the compositor's own protocols come first and
 * the desktop portals fill the gaps. Shortcuts come from the GlobalShortcuts portal or else the
 * compositor; keys come from a virtual keyboard, the RemoteDesktop portal or nothing; the
 * clipboard comes from data control or else XWayland. Each choice is recorded in WaylandPaths,
 * which yields the platform description and the advice.
 */
#include "platform/linux/session.h"

#include <chrono>
#include <cstdlib>
#include <utility>

#include <gdk/gdk.h>

#include "common/diag.h"
#include "platform/linux/dbus/libnotify_notifier.h"
#include "platform/linux/gtk/gtk_clipboard.h"
#include "platform/linux/logic/compositor_binding.h"
#include "platform/linux/logic/session_platform.h"
#include "platform/linux/portal/portal_session.h"
#include "platform/linux/secret/libsecret_store.h"
#include "platform/linux/wayland/wayland_session.h"
#include "platform/linux/x11/x11_focus.h"
#include "platform/linux/x11/x11_hotkey.h"
#include "platform/linux/x11/x11_key_injector.h"
#include "platform/linux/x11/x11_modifiers.h"

namespace vl::linux_shell {
namespace {

// Passed as the lookup function to session_kind, session_platform and current_desktop; returns
// null for an unset variable.
const char* env(const char* name) { return std::getenv(name); }

DesktopServices x11_services(MainThread& main) {
  DesktopServices s;
  s.notifier = std::make_unique<LibnotifyNotifier>();
  s.clipboard = std::make_unique<GtkClipboardService>(main);
  s.injector = std::make_unique<X11KeyInjectorFactory>();
  s.hotkeys = std::make_unique<X11HotkeyService>();
  s.credentials = std::make_unique<LibsecretStore>();
  s.focus = std::make_unique<X11FocusProbe>();
  s.modifiers = std::make_unique<X11ModifierProbe>();
  s.platform_info = session_platform(env);
  return s;
}

// Without data control the compositor still bridges XWayland's CLIPBOARD to its own.
std::unique_ptr<Clipboard> xwayland_clipboard(MainThread& main) {
  const char* name = env("DISPLAY");
  // Opens a second GDK display on the XWayland server; an unset or empty DISPLAY skips it.
  GdkDisplay* x11 = name && *name ? gdk_display_open(name) : nullptr;
  if (!x11) {
    diag("[wayland] no data-control clipboard and no XWayland display: the clipboard needs the focus");
    // Falls back to GTK's clipboard on the default display, which the diagnostic says works only
    // while our window has the focus.
    return std::make_unique<GtkClipboardService>(main);
  }
  diag("[wayland] the compositor offers no data-control clipboard: using the X11 clipboard through XWayland");
  // Same service, bound to the XWayland display opened above, with a 2000 ms limit.
  return std::make_unique<GtkClipboardService>(main, std::chrono::milliseconds(2000), x11);
}

} // namespace

DesktopServices make_session_services(MainThread& main, const TestSwitches& test) {
  if (session_kind(env) == SessionKind::X11) return x11_services(main);
  // Globals named in hidden_globals act as if the compositor never advertised them.
  wayland::WaylandServices w = wayland::open_wayland_services(test.hidden_globals);
  if (!w.connection) {
    diag("[wayland] the compositor did not answer: running through X11");
    // XTest keys reach X11 (XWayland) windows only.
    DesktopServices s = x11_services(main);
    s.copy_keys_advice = "this Wayland session lets Veltrik send keys only to X11 (XWayland) applications, so a "
                         "native Wayland application never got the copy keys: log in to an X11 session.";
    return s;
  }
  // The portals fill in what the compositor does not offer a client.
  portal::PortalServices p = portal::open_portals(main, !w.injector, test.hidden_portals);
  DesktopServices s;
  // Keeps the compositor connection and the portal bus alive for as long as any holder of this
  // pair exists; both are held type-erased.
  s.session = std::make_shared<std::pair<std::shared_ptr<void>, std::shared_ptr<void>>>(w.connection, p.bus);
  WaylandPaths paths = w.paths;
  paths.portal = p.offer.front_end;
  paths.desktop = current_desktop(env);
  s.notifier = std::make_unique<LibnotifyNotifier>();
  s.credentials = std::make_unique<LibsecretStore>();
  // With the GlobalShortcuts portal, the portal drives the hotkeys and also reports the modifiers
  // held.
  if (p.trigger) {
    paths.trigger = WaylandPaths::Trigger::GlobalShortcuts;
    s.hotkeys = std::move(p.trigger);
    s.modifiers = std::move(p.held);
  } else {
    const char* sway = env("SWAYSOCK");
    std::shared_ptr<PressPairing> presses;
    // Only under sway: each enhance request must pair with a hotkey press, checked against the
    // current time. When from_request refuses it, kPressSeenTwice is logged and the request is not
    // admitted.
    if (sway && *sway) {
      presses = std::make_shared<PressPairing>();
      s.admit_enhance_request = [presses] {
        if (presses->from_request(std::chrono::steady_clock::now())) return true;
        diag(kPressSeenTwice);
        return false;
      };
    }
    // An unset SWAYSOCK passes an empty path, and presses stays null then.
    s.hotkeys = wayland::make_compositor_hotkeys(main, sway ? sway : "", presses);
  }
  s.clipboard = w.clipboard ? std::move(w.clipboard) : xwayland_clipboard(main);
  // Virtual keyboard first; the portal's keys were only requested when the compositor had none.
  if (w.injector) {
    s.injector = std::move(w.injector);
  } else if (p.keys) {
    paths.keys = WaylandPaths::Keys::RemoteDesktop;
    s.injector = std::move(p.keys);
  } else {
    diag("[wayland] neither a virtual keyboard nor the RemoteDesktop portal: no keys can be typed");
    s.injector = wayland::make_no_keys();
  }
  // Without a toplevel list, focus stays unset and pastes go ahead unchecked.
  if (w.focus)
    s.focus = std::move(w.focus);
  else
    diag("[wayland] the compositor offers no toplevel list: pasting without checking the window kept the focus");
  s.platform_info = describe_wayland(paths);
  s.advice = advise(paths);
  // The one line that says which paths this session uses.
  diag("[wayland] " + s.platform_info);
  // Without the portal's press and release, no client can read the keys the user holds
  // here; each chord carries its own modifier state instead.
  return s;
}

} // namespace vl::linux_shell
