#include "platform/linux/wayland/wayland_session.h"

#include "common/diag.h"
#include "platform/linux/wayland/data_control_clipboard.h"
#include "platform/linux/wayland/toplevel_focus.h"
#include "platform/linux/wayland/virtual_keyboard.h"

namespace vl::wayland {

WaylandServices open_wayland_services(const std::set<std::string>& hidden) {
  WaylandServices s;
  std::unique_ptr<Connection> c = Connection::open(hidden);
  if (!c) return s;
  s.paths = choose_wayland_paths(c->advertised());
  if (s.paths.keys == WaylandPaths::Keys::VirtualKeyboard) {
    if (std::shared_ptr<VirtualKeyboard> kb = VirtualKeyboard::create(*c))
      s.injector = std::make_unique<VirtualKeyInjectorFactory>(std::move(kb));
    else
      s.paths.keys = WaylandPaths::Keys::None;
  }
  if (s.paths.clipboard != WaylandPaths::Clipboard::XWayland) s.clipboard = make_data_control_clipboard(*c);
  if (!s.clipboard) s.paths.clipboard = WaylandPaths::Clipboard::XWayland;
  if (s.paths.toplevels) s.focus = make_toplevel_focus(*c);
  s.paths.toplevels = s.focus != nullptr;
  c->start();
  s.connection = std::move(c);
  return s;
}

namespace {

class CompositorHotkeys final : public HotkeyService {
public:
  Status register_hotkey(const ParsedBinding&, HotkeyHandler) override { return {}; }
  Status unregister_hotkey(const ParsedBinding&) override { return {}; }
};

class NoKeys final : public KeyInjectorFactory {
  class Injector final : public KeyInjector {
    Status modifier(ModifierKey, bool) override { return fail(); }
    Status character(char32_t, bool) override { return fail(); }
    Status named_key(const std::string&, bool) override { return fail(); }
    static Status fail() { return Error("this Wayland compositor offers no way to type keys (no virtual keyboard)"); }
  };

public:
  std::unique_ptr<KeyInjector> create() override { return std::make_unique<Injector>(); }
  // The run is not attempted: nothing it typed would arrive.
  Status ready() override {
    return Error("Veltrik cannot type the copy and paste keys here: the compositor offers no virtual keyboard and "
                 "the desktop no RemoteDesktop portal. Install xdg-desktop-portal with your desktop's portal back "
                 "end, or log in to an X11 session.");
  }
};

} // namespace

std::unique_ptr<HotkeyService> make_compositor_hotkeys() { return std::make_unique<CompositorHotkeys>(); }
std::unique_ptr<KeyInjectorFactory> make_no_keys() { return std::make_unique<NoKeys>(); }

} // namespace vl::wayland
