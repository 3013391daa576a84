#include "platform/linux/x11/x11_hotkey.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>

#include "common/timeline.h"
#include "platform/linux/logic/key_names.h"
// Xlib's macro would hide vl::Status.
#undef Status

namespace vl {
namespace {

bool same_key_name(const char* a, const std::string& b) { return std::strncmp(a, b.c_str(), XkbKeyNameLength) == 0; }

// The key code XKB gives the position's name (or an alias of it), or 0.
unsigned keycode_by_xkb_name(Display* dpy, const std::string& name) {
  XkbDescPtr xkb = XkbGetMap(dpy, 0, XkbUseCoreKbd);
  if (!xkb) return 0;
  unsigned found = 0;
  if (XkbGetNames(dpy, XkbKeyNamesMask | XkbKeyAliasesMask, xkb) == Success && xkb->names && xkb->names->keys) {
    std::string real = name;
    for (int i = 0; i < xkb->names->num_key_aliases; ++i)
      if (same_key_name(xkb->names->key_aliases[i].alias, name))
        real.assign(xkb->names->key_aliases[i].real, strnlen(xkb->names->key_aliases[i].real, XkbKeyNameLength));
    for (int kc = xkb->min_key_code; kc <= xkb->max_key_code && !found; ++kc)
      if (same_key_name(xkb->names->keys[kc].name, real)) found = static_cast<unsigned>(kc);
  }
  XkbFreeKeyboard(xkb, 0, True);
  return found;
}

// The key that types `sym` unshifted in the first or second layout group. A keysym found
// only on a shifted level (ru puts '/' on Shift+Backslash) would name the wrong key.
unsigned keycode_for_unshifted(Display* dpy, KeySym sym) {
  int min_kc = 0, max_kc = 0;
  XDisplayKeycodes(dpy, &min_kc, &max_kc);
  int per = 0;
  KeySym* map = XGetKeyboardMapping(dpy, static_cast<::KeyCode>(min_kc), max_kc - min_kc + 1, &per);
  if (!map) return 0;
  unsigned found = 0;
  for (int col : {0, 2}) {
    if (col >= per) break;
    for (int kc = min_kc; kc <= max_kc && !found; ++kc)
      if (map[(kc - min_kc) * per + col] == sym) found = static_cast<unsigned>(kc);
    if (found) break;
  }
  XFree(map);
  return found;
}

// A binding names a physical position (the settings page records KeyboardEvent.code), so
// the position decides, whatever the layout types there: a ru layout has no "p" at all,
// and types "/" unshifted only on the extra ISO key, which US keyboards lack. The keysym
// and evdev fallbacks serve servers without XKB key names.
unsigned keycode_for(Display* dpy, const std::string& code, const XKeyPosition& at) {
  if (unsigned kc = keycode_by_xkb_name(dpy, at.xkb_name)) return kc;
  const KeySym sym = XStringToKeysym(keysym_name_of(code).c_str());
  if (unsigned kc = sym == NoSymbol ? 0 : keycode_for_unshifted(dpy, sym)) return kc;
  int min_kc = 0, max_kc = 0;
  XDisplayKeycodes(dpy, &min_kc, &max_kc);
  if (static_cast<int>(at.evdev) >= min_kc && static_cast<int>(at.evdev) <= max_kc) return at.evdev;
  return 0;
}

// The modifier bit that holds one of these keysyms, or 0.
unsigned modifier_mask_of(Display* dpy, std::initializer_list<KeySym> syms) {
  XModifierKeymap* mm = XGetModifierMapping(dpy);
  if (!mm) return 0;
  unsigned mask = 0;
  for (KeySym sym : syms) {
    ::KeyCode kc = XKeysymToKeycode(dpy, sym);
    if (!kc) continue;
    for (int mod = 0; mod < 8 && !mask; ++mod)
      for (int k = 0; k < mm->max_keypermod; ++k)
        if (mm->modifiermap[mod * mm->max_keypermod + k] == kc) {
          mask = 1u << mod;
          break;
        }
    if (mask) break;
  }
  XFreeModifiermap(mm);
  return mask;
}

constexpr unsigned kAllModifiers =
    ShiftMask | LockMask | ControlMask | Mod1Mask | Mod2Mask | Mod3Mask | Mod4Mask | Mod5Mask;

bool key_is_down(Display* dpy, unsigned keycode) {
  char keys[32] = {};
  XQueryKeymap(dpy, keys);
  return (keys[keycode / 8] & (1 << (keycode % 8))) != 0;
}

} // namespace

struct X11HotkeyService::Impl {
  struct Grab {
    ParsedBinding binding;
    unsigned keycode = 0;
    unsigned mods = 0;
    HotkeyHandler handler;
    bool down = false;
  };

  Display* dpy = nullptr;
  GdkDisplay* gdisplay = nullptr;
  GdkWindow* root = nullptr;
  Window xroot = 0;
  std::vector<Grab> grabs;
  bool filtering = false;
  guint poll_source = 0;

  Impl() {
    GdkDisplay* d = gdk_display_get_default();
    if (d && GDK_IS_X11_DISPLAY(d)) {
      gdisplay = d;
      dpy = gdk_x11_display_get_xdisplay(d);
      root = gdk_screen_get_root_window(gdk_display_get_default_screen(d));
      xroot = GDK_WINDOW_XID(root);
    }
  }

  ~Impl() {
    if (poll_source) g_source_remove(poll_source);
    if (!dpy) return;
    gdk_x11_display_error_trap_push(gdisplay);
    for (const Grab& g : grabs) ungrab_all(g.keycode, g.mods);
    gdk_x11_display_error_trap_pop_ignored(gdisplay);
    set_filter(false);
  }

  // Lock keys that must not change the match: NumLock, CapsLock and ScrollLock, each
  // variant grabbed separately.
  std::vector<unsigned> lock_variants() const {
    const unsigned locks[] = {modifier_mask_of(dpy, {XK_Num_Lock}), LockMask, modifier_mask_of(dpy, {XK_Scroll_Lock})};
    std::vector<unsigned> out{0};
    for (unsigned lock : locks) {
      if (!lock) continue;
      const size_t n = out.size();
      for (size_t i = 0; i < n; ++i)
        if (std::find(out.begin(), out.end(), out[i] | lock) == out.end()) out.push_back(out[i] | lock);
    }
    return out;
  }

  unsigned ignored_mask() const {
    return modifier_mask_of(dpy, {XK_Num_Lock}) | LockMask | modifier_mask_of(dpy, {XK_Scroll_Lock});
  }

  unsigned mods_of(const ModifierSet& m) const {
    unsigned mask = 0;
    if (m.shift) mask |= ShiftMask;
    if (m.control) mask |= ControlMask;
    if (m.alt) {
      const unsigned alt = modifier_mask_of(dpy, {XK_Alt_L, XK_Alt_R, XK_Meta_L});
      mask |= alt ? alt : Mod1Mask;
    }
    if (m.super) {
      const unsigned super = modifier_mask_of(dpy, {XK_Super_L, XK_Super_R});
      mask |= super ? super : Mod4Mask;
    }
    return mask;
  }

  void ungrab_all(unsigned keycode, unsigned mods) {
    for (unsigned v : lock_variants()) XUngrabKey(dpy, static_cast<int>(keycode), mods | v, xroot);
  }

  void set_filter(bool on) {
    if (on == filtering) return;
    if (on)
      gdk_window_add_filter(root, &Impl::filter, this);
    else
      gdk_window_remove_filter(root, &Impl::filter, this);
    filtering = on;
  }

  Grab* find(const ParsedBinding& b) {
    for (Grab& g : grabs)
      if (g.binding == b) return &g;
    return nullptr;
  }

  static GdkFilterReturn filter(GdkXEvent* xevent, GdkEvent*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const XEvent* ev = static_cast<const XEvent*>(xevent);
    if (ev->type == KeyPress) return self->on_press(ev->xkey);
    if (ev->type == KeyRelease) return self->on_release(ev->xkey.keycode);
    return GDK_FILTER_CONTINUE;
  }

  GdkFilterReturn on_press(const XKeyEvent& key) {
    const unsigned state = key.state & kAllModifiers & ~ignored_mask();
    for (Grab& g : grabs) {
      if (g.keycode != key.keycode || g.mods != state) continue;
      timeline_mark("X11: hotkey press event");
      // The passive grab is now an active keyboard grab: while it lasts, keys injected
      // into the focused application (the copy chord) would come back to us instead.
      XUngrabKeyboard(dpy, CurrentTime);
      XFlush(dpy);
      g.down = true;
      start_release_poll();
      HotkeyHandler handler = g.handler; // the handler may unregister
      if (handler) handler(HotkeyState::Pressed);
      return GDK_FILTER_REMOVE;
    }
    return GDK_FILTER_CONTINUE;
  }

  // The key-up often comes with no modifiers (they are released first): match by key.
  GdkFilterReturn on_release(unsigned keycode) {
    std::vector<HotkeyHandler> fire;
    for (Grab& g : grabs) {
      if (g.keycode != keycode || !g.down) continue;
      g.down = false;
      fire.push_back(g.handler);
    }
    if (fire.empty()) return GDK_FILTER_CONTINUE;
    for (auto& h : fire)
      if (h) h(HotkeyState::Released);
    return GDK_FILTER_REMOVE;
  }

  // With the grab ended at the press, the key-up goes to the focused window, not to us:
  // watch the key state instead.
  void start_release_poll() {
    if (poll_source) return;
    poll_source = g_timeout_add(15, &Impl::poll, this);
  }

  static gboolean poll(gpointer data) {
    auto* self = static_cast<Impl*>(data);
    std::vector<unsigned> released;
    for (const Grab& g : self->grabs)
      if (g.down && !key_is_down(self->dpy, g.keycode)) released.push_back(g.keycode);
    for (unsigned kc : released) self->on_release(kc);
    bool any_down = false;
    for (const Grab& g : self->grabs) any_down = any_down || g.down;
    if (any_down) return G_SOURCE_CONTINUE;
    self->poll_source = 0;
    return G_SOURCE_REMOVE;
  }
};

X11HotkeyService::X11HotkeyService() : impl_(std::make_unique<Impl>()) {}
X11HotkeyService::~X11HotkeyService() = default;

Status X11HotkeyService::register_hotkey(const ParsedBinding& binding, HotkeyHandler handler) {
  Impl& s = *impl_;
  if (!s.dpy) return Error("global hotkeys need an X11 display");
  const auto at = x_key_position(binding.key);
  if (!at) return Error("unsupported key: " + binding.key);
  const unsigned keycode = keycode_for(s.dpy, binding.key, *at);
  if (!keycode) return Error("no key for " + binding.key + " on this keyboard");

  if (Impl::Grab* existing = s.find(binding)) {
    // Our own grab already holds it; only the handler changes.
    existing->handler = std::move(handler);
    return {};
  }

  const unsigned mods = s.mods_of(binding.modifiers);
  gdk_x11_display_error_trap_push(s.gdisplay);
  for (unsigned v : s.lock_variants())
    XGrabKey(s.dpy, static_cast<int>(keycode), mods | v, s.xroot, False, GrabModeAsync, GrabModeAsync);
  XSync(s.dpy, False);
  const int err = gdk_x11_display_error_trap_pop(s.gdisplay);
  if (err) {
    // Some variants may have been grabbed before the refusal: give them all back.
    gdk_x11_display_error_trap_push(s.gdisplay);
    s.ungrab_all(keycode, mods);
    XSync(s.dpy, False);
    gdk_x11_display_error_trap_pop_ignored(s.gdisplay);
    if (err == BadAccess) return Error("the key combination is already taken by another application");
    return Error("the X server refused the key grab (X error " + std::to_string(err) + ")");
  }

  s.grabs.push_back({binding, keycode, mods, std::move(handler), false});
  s.set_filter(true);
  return {};
}

Status X11HotkeyService::unregister_hotkey(const ParsedBinding& binding) {
  Impl& s = *impl_;
  if (!s.dpy) return Error("global hotkeys need an X11 display");
  Impl::Grab* g = s.find(binding);
  if (!g) return Error("the key combination is not registered");
  gdk_x11_display_error_trap_push(s.gdisplay);
  s.ungrab_all(g->keycode, g->mods);
  XSync(s.dpy, False);
  gdk_x11_display_error_trap_pop_ignored(s.gdisplay);
  s.grabs.erase(s.grabs.begin() + (g - s.grabs.data()));
  if (s.grabs.empty()) s.set_filter(false);
  return {};
}

} // namespace vl
