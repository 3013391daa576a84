#pragma once

namespace vl::linux_shell {

// Whether an XEmbed system tray runs on the default screen (it owns the screen's tray
// manager selection). Apart from the tray code because Xlib's macros clash with ours.
bool xembed_tray_present();

// Whether an XEmbed tray icon can exist at all: GDK's display is an X11 one (under Wayland
// only a StatusNotifierItem host shows the icon).
bool xembed_possible();

} // namespace vl::linux_shell
