#include "platform/linux/x11/x11_key_injector.h"

#include "platform/linux/logic/key_names.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>
// Xlib's macro would hide vl::Status.
#undef Status

namespace vl {
namespace {

// How long other clients get to see a changed key mapping before a key uses it.
constexpr gulong kRemapSettleUs = 30 * 1000;

const char* keysym_name(KeySym sym) {
  const char* name = XKeysymToString(sym);
  return name ? name : "?";
}

struct Mapping {
  int min_kc = 0;
  int per = 0;
  std::vector<KeySym> syms;
  int count() const { return per ? static_cast<int>(syms.size()) / per : 0; }
  KeySym at(int kc, int col) const { return syms[static_cast<size_t>((kc - min_kc) * per + col)]; }
};

// Read from the server for each chord: a map kept longer would miss a layout switched a moment ago.
Mapping current_mapping(Display* dpy) {
  Mapping m;
  int max_kc = 0;
  XDisplayKeycodes(dpy, &m.min_kc, &max_kc);
  KeySym* raw = XGetKeyboardMapping(dpy, static_cast<::KeyCode>(m.min_kc), max_kc - m.min_kc + 1, &m.per);
  if (!raw) return m;
  m.syms.assign(raw, raw + static_cast<size_t>((max_kc - m.min_kc + 1) * m.per));
  XFree(raw);
  return m;
}

// The key that gives `sym` without Shift in the first or second group, or 0.
unsigned find_unshifted(const Mapping& m, KeySym sym) {
  for (int col : {0, 2}) {
    if (col >= m.per) break;
    for (int i = 0; i < m.count(); ++i)
      if (m.at(m.min_kc + i, col) == sym) return static_cast<unsigned>(m.min_kc + i);
  }
  return 0;
}

// A key code with nothing bound to it and not a modifier, searched from the top.
unsigned find_spare(Display* dpy, const Mapping& m) {
  XModifierKeymap* mods = XGetModifierMapping(dpy);
  auto is_modifier = [&](unsigned kc) {
    if (!mods) return false;
    for (int i = 0; i < 8 * mods->max_keypermod; ++i)
      if (mods->modifiermap[i] == kc) return true;
    return false;
  };
  unsigned spare = 0;
  for (int i = m.count() - 1; i >= 0 && !spare; --i) {
    bool empty = true;
    for (int col = 0; col < m.per && empty; ++col) empty = m.at(m.min_kc + i, col) == NoSymbol;
    const unsigned kc = static_cast<unsigned>(m.min_kc + i);
    if (empty && !is_modifier(kc)) spare = kc;
  }
  if (mods) XFreeModifiermap(mods);
  return spare;
}

} // namespace

struct X11KeyInjector::Impl {
  GdkDisplay* gdisplay = nullptr;
  Display* dpy = nullptr;
  std::string unavailable; // why no key can be sent, if so

  std::vector<unsigned> pressed; // key codes we hold down, in press order

  struct Remap {
    char32_t ch;
    unsigned keycode;
    int per;
    std::vector<KeySym> original;
  };
  std::vector<Remap> remaps;
  bool grabbed = false;
  char down_at_start[32] = {};    // the server's key state when this chord began
  std::optional<Mapping> mapping; // read once per chord, again after a remap

  bool was_down(unsigned keycode) const {
    return keycode < 256 && (down_at_start[keycode / 8] & (1 << (keycode % 8))) != 0;
  }
  bool holds(unsigned keycode) const { return std::find(pressed.begin(), pressed.end(), keycode) != pressed.end(); }
  const Mapping& keyboard_mapping() {
    if (!mapping) mapping = current_mapping(dpy);
    return *mapping;
  }

  // The chord is sent with the server grabbed, so no other client's key events (a user's
  // tool releasing Ctrl, say) can land between our Ctrl press and the letter.
  void grab() {
    if (grabbed || !unavailable.empty()) return;
    XGrabServer(dpy);
    XSync(dpy, False);
    grabbed = true;
  }
  // Released whenever another client must run (to read a changed mapping) and at the end.
  void ungrab() {
    if (!grabbed) return;
    XUngrabServer(dpy);
    XSync(dpy, False);
    grabbed = false;
  }

  Impl() {
    GdkDisplay* d = gdk_display_get_default();
    if (!d || !GDK_IS_X11_DISPLAY(d)) {
      unavailable = "keystroke injection needs an X11 display";
      return;
    }
    gdisplay = d;
    dpy = gdk_x11_display_get_xdisplay(d);
    int ev = 0, err = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(dpy, &ev, &err, &major, &minor)) unavailable = "the X server has no XTEST extension";
    grab();
    if (unavailable.empty()) XQueryKeymap(dpy, down_at_start);
  }

  ~Impl() {
    if (!unavailable.empty()) return;
    for (auto it = pressed.rbegin(); it != pressed.rend(); ++it) (void)send_raw(*it, false);
    pressed.clear();
    ungrab();
    if (!remaps.empty()) {
      g_usleep(kRemapSettleUs);
      for (const Remap& r : remaps) restore(r);
      remaps.clear();
    }
  }

  Status send_raw(unsigned keycode, bool press) {
    gdk_x11_display_error_trap_push(gdisplay);
    const bool sent = XTestFakeKeyEvent(dpy, keycode, press ? True : False, CurrentTime) != 0;
    XSync(dpy, False);
    const int err = gdk_x11_display_error_trap_pop(gdisplay);
    if (!sent) return Error("XTEST did not accept the key event");
    if (err) return Error("the X server refused the key event (X error " + std::to_string(err) + ")");
    return {};
  }

  Status send(unsigned keycode, bool press) {
    if (Status st = send_raw(keycode, press); !st) return st;
    auto it = std::find(pressed.begin(), pressed.end(), keycode);
    if (press && it == pressed.end()) pressed.push_back(keycode);
    if (!press && it != pressed.end()) pressed.erase(it);
    return {};
  }

  void restore(const Remap& r) {
    mapping.reset();
    gdk_x11_display_error_trap_push(gdisplay);
    std::vector<KeySym> row = r.original;
    XChangeKeyboardMapping(dpy, static_cast<int>(r.keycode), r.per, row.data(), 1);
    XSync(dpy, False);
    gdk_x11_display_error_trap_pop_ignored(gdisplay);
  }

  Result<unsigned> remap_spare(char32_t ch, KeySym sym, const Mapping& m) {
    const unsigned spare = find_spare(dpy, m);
    if (!spare)
      return Error(std::string("no key for ") + keysym_name(sym) + " in the keyboard layout and no spare key code");
    ungrab(); // the focused application has to fetch the new mapping
    Remap r{ch, spare, m.per, {}};
    for (int col = 0; col < m.per; ++col) r.original.push_back(m.at(static_cast<int>(spare), col));
    KeySym lower = sym, upper = sym;
    XConvertCase(sym, &lower, &upper);
    KeySym row[2] = {sym, upper};
    mapping.reset();
    gdk_x11_display_error_trap_push(gdisplay);
    XChangeKeyboardMapping(dpy, static_cast<int>(spare), 2, row, 1);
    XSync(dpy, False);
    if (int err = gdk_x11_display_error_trap_pop(gdisplay))
      return Error("could not map a spare key to " + std::string(keysym_name(sym)) + " (X error " +
                   std::to_string(err) + ")");
    remaps.push_back(std::move(r));
    // The focused application must learn the new mapping before the key arrives.
    g_usleep(kRemapSettleUs);
    grab();
    return spare;
  }
};

X11KeyInjector::X11KeyInjector() : impl_(std::make_unique<Impl>()) {}
X11KeyInjector::~X11KeyInjector() = default;

Status X11KeyInjector::modifier(ModifierKey key, bool press) {
  Impl& s = *impl_;
  if (!s.unavailable.empty()) return Error(s.unavailable);
  KeySym sym = XK_Shift_L;
  switch (key) {
  case ModifierKey::Shift: sym = XK_Shift_L; break;
  case ModifierKey::Control: sym = XK_Control_L; break;
  case ModifierKey::Alt: sym = XK_Alt_L; break;
  case ModifierKey::Super: sym = XK_Super_L; break;
  case ModifierKey::ShiftR: sym = XK_Shift_R; break;
  case ModifierKey::ControlR: sym = XK_Control_R; break;
  case ModifierKey::AltR: sym = XK_Alt_R; break;
  case ModifierKey::SuperR: sym = XK_Super_R; break;
  case ModifierKey::Level3: sym = XK_ISO_Level3_Shift; break;
  }
  const ::KeyCode kc = XKeysymToKeycode(s.dpy, sym);
  if (!kc) return Error(std::string("no key for ") + keysym_name(sym) + " in the keyboard layout");
  // Lifting a key that is not down changes nothing: skip the round trip.
  if (!press && !s.holds(kc) && !s.was_down(kc)) return {};
  return s.send(kc, press);
}

Status X11KeyInjector::character(char32_t ch, bool press) {
  Impl& s = *impl_;
  if (!s.unavailable.empty()) return Error(s.unavailable);
  const KeySym sym = gdk_unicode_to_keyval(static_cast<guint32>(ch));
  if (ch < 0x20 || ch == 0x7f || ch > 0x10FFFF || sym == NoSymbol) {
    char code[16];
    g_snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(ch));
    return Error(std::string("no key for the character ") + code);
  }

  auto remap = std::find_if(s.remaps.begin(), s.remaps.end(), [&](const Impl::Remap& r) { return r.ch == ch; });
  if (!press && remap != s.remaps.end()) {
    const Impl::Remap r = *remap;
    Status st = s.send(r.keycode, false);
    s.ungrab();
    g_usleep(kRemapSettleUs);
    s.restore(r);
    s.grab();
    s.remaps.erase(std::find_if(s.remaps.begin(), s.remaps.end(), [&](const Impl::Remap& x) { return x.ch == ch; }));
    return st;
  }
  if (remap != s.remaps.end()) return s.send(remap->keycode, true); // pressed again while mapped

  const Mapping m = s.keyboard_mapping(); // a copy: a remap below drops the kept one
  if (m.syms.empty()) {
    s.mapping.reset();
    return Error("could not read the keyboard mapping");
  }
  if (unsigned kc = find_unshifted(m, sym)) return s.send(kc, press);
  if (!press) return {}; // never pressed through us: nothing to let go
  Result<unsigned> spare = s.remap_spare(ch, sym, m);
  if (!spare) return spare.error();
  return s.send(*spare, true);
}

Status X11KeyInjector::named_key(const std::string& name, bool press) {
  Impl& s = *impl_;
  if (!s.unavailable.empty()) return Error(s.unavailable);
  const KeySym sym = XStringToKeysym(keysym_name_of(name).c_str());
  if (sym == NoSymbol) return Error("no key named " + name);
  const ::KeyCode kc = XKeysymToKeycode(s.dpy, sym);
  if (!kc) return Error("no key for " + name + " in the keyboard layout");
  return s.send(kc, press);
}

std::unique_ptr<KeyInjector> X11KeyInjectorFactory::create() { return std::make_unique<X11KeyInjector>(); }

} // namespace vl
