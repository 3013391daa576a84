/*
 * Checks GDK's default display: an X11 display can hold an XEmbed icon, and the tray is present
 * when some client owns the selection named for the default screen's number.
 */
#include "platform/linux/x11/xembed_probe.h"

#include <string>

#include <gdk/gdkx.h>

namespace vl::linux_shell {

bool xembed_tray_present() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
  GdkScreen* screen = gdk_display_get_default_screen(display);
  // Screen 0 gives the selection _NET_SYSTEM_TRAY_S0.
  const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(gdk_x11_screen_get_screen_number(screen));
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  return XGetSelectionOwner(x, XInternAtom(x, selection.c_str(), False)) != None;
}

bool xembed_possible() {
  GdkDisplay* display = gdk_display_get_default();
  return display && GDK_IS_X11_DISPLAY(display);
}

} // namespace vl::linux_shell
