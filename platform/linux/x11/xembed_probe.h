#pragma once

namespace vl::linux_shell {

// Whether an XEmbed system tray runs on the default screen (it owns the screen's tray
// manager selection). Apart from the tray code because Xlib's macros clash with ours.
bool xembed_tray_present();

} // namespace vl::linux_shell
