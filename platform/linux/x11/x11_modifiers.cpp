#include "platform/linux/x11/x11_modifiers.h"

#include <X11/Xlib.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>
// Xlib's macro would hide vl::Status.
#undef Status

namespace vl {

// XQueryKeymap reports the master keyboard, so keys held on the user's own keyboard count
// as well as ours. Every key code in the modifier map counts: both sides of Shift and
// Control, Alt/Meta, Super/Hyper, ISO_Level3_Shift, whichever ModN they sit on.
bool X11ModifierProbe::any_down() {
  GdkDisplay* d = gdk_display_get_default();
  if (!d || !GDK_IS_X11_DISPLAY(d)) return false;
  Display* dpy = gdk_x11_display_get_xdisplay(d);
  char keys[32] = {};
  XQueryKeymap(dpy, keys);
  XModifierKeymap* map = XGetModifierMapping(dpy);
  if (!map) return false;
  bool down = false;
  for (int i = 0; i < 8 * map->max_keypermod && !down; ++i) {
    const unsigned kc = map->modifiermap[i];
    if (kc && (keys[kc / 8] & (1 << (kc % 8)))) down = true;
  }
  XFreeModifiermap(map);
  return down;
}

} // namespace vl
