#include "platform/linux/wayland/wayland_session.h"

#include "common/diag.h"
#include "platform/linux/wayland/data_control_clipboard.h"
#include "platform/linux/wayland/sway_binding_watch.h"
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
  CompositorHotkeys(MainThread& main, const std::string& sway_socket, std::shared_ptr<PressPairing> presses)
      : handler_(std::make_shared<HotkeyHandler>()) {
    if (sway_socket.empty() || !presses) return;
    std::weak_ptr<HotkeyHandler> handler = handler_;
    watch_ = SwayBindingWatch::start(sway_socket, [&main, handler, presses] {
      (void)main.post([handler, presses] {
        auto h = handler.lock();
        if (!h || !*h) return;
        if (presses->from_binding(std::chrono::steady_clock::now()))
          (*h)(HotkeyState::Pressed);
        else
          diag(kPressSeenTwice);
      });
    });
    if (watch_) diag("[wayland] the compositor reports its bindings: a press starts the run at once");
  }
  Status register_hotkey(const ParsedBinding&, HotkeyHandler handler) override {
    *handler_ = std::move(handler);
    return {};
  }
  Status unregister_hotkey(const ParsedBinding&) override {
    *handler_ = nullptr;
    return {};
  }

private:
  std::shared_ptr<HotkeyHandler> handler_; // UI thread only
  std::unique_ptr<SwayBindingWatch> watch_;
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

std::unique_ptr<HotkeyService> make_compositor_hotkeys(MainThread& main, const std::string& sway_socket,
                                                       std::shared_ptr<PressPairing> presses) {
  return std::make_unique<CompositorHotkeys>(main, sway_socket, std::move(presses));
}
std::unique_ptr<KeyInjectorFactory> make_no_keys() { return std::make_unique<NoKeys>(); }

} // namespace vl::wayland
