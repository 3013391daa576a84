#include "platform/linux/x11/x11_focus.h"

#include <optional>
#include <string>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>
// Xlib's macro would hide vl::Status.
#undef Status

namespace vl {
namespace {

std::optional<FocusedWindow> with_class(Display* dpy, Window w) {
  XClassHint hint{nullptr, nullptr};
  if (!XGetClassHint(dpy, w, &hint)) return std::nullopt;
  FocusedWindow out{static_cast<uint64_t>(w), hint.res_name ? hint.res_name : "", hint.res_class ? hint.res_class : ""};
  if (hint.res_name) XFree(hint.res_name);
  if (hint.res_class) XFree(hint.res_class);
  return out;
}

// The window manager's idea of the active client (EWMH), if it has one.
Window active_window(Display* dpy) {
  const Atom prop = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
  Atom type = None;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  Window w = None;
  if (XGetWindowProperty(dpy, DefaultRootWindow(dpy), prop, 0, 1, False, XA_WINDOW, &type, &format, &n, &after,
                         &data) == Success &&
      data && type == XA_WINDOW && format == 32 && n == 1)
    w = *reinterpret_cast<Window*>(data);
  if (data) XFree(data);
  return w;
}

// From the input focus up to the first window that names its class (toolkits often focus
// a child of the top-level window).
std::optional<FocusedWindow> from_input_focus(Display* dpy) {
  Window w = None;
  int revert = 0;
  XGetInputFocus(dpy, &w, &revert);
  const Window root = DefaultRootWindow(dpy);
  while (w != None && w != PointerRoot && w != root) {
    if (auto found = with_class(dpy, w)) return found;
    Window parent = None, r = None;
    Window* children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(dpy, w, &r, &parent, &children, &n)) break;
    if (children) XFree(children);
    w = parent;
  }
  return std::nullopt;
}

} // namespace

Result<FocusedWindow> X11FocusProbe::focused() {
  GdkDisplay* d = gdk_display_get_default();
  if (!d || !GDK_IS_X11_DISPLAY(d)) return Error("the focused window can only be found on an X11 display");
  Display* dpy = gdk_x11_display_get_xdisplay(d);
  gdk_x11_display_error_trap_push(d); // the window may vanish while we look
  std::optional<FocusedWindow> found = from_input_focus(dpy);
  if (!found) {
    if (Window w = active_window(dpy)) found = with_class(dpy, w);
  }
  gdk_x11_display_error_trap_pop_ignored(d);
  if (!found) return Error("no focused window");
  return *found;
}

} // namespace vl
