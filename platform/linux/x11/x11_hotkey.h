#pragma once
// Global hotkeys on X11: passive key grabs on the root window of GDK's display.
#include <memory>

#include "hotkey/ports.h"

namespace vl {

// Create, use and destroy on the UI thread (the GTK main loop's thread); the handler is
// called there. Key-downs (auto-repeat included) arrive as Pressed, the key-up as Released.
class X11HotkeyService final : public HotkeyService {
public:
  X11HotkeyService();
  ~X11HotkeyService() override;
  X11HotkeyService(const X11HotkeyService&) = delete;
  X11HotkeyService& operator=(const X11HotkeyService&) = delete;

  Status register_hotkey(const ParsedBinding& binding, HotkeyHandler handler) override;
  Status unregister_hotkey(const ParsedBinding& binding) override;

  struct Impl;

private:
  std::unique_ptr<Impl> impl_;
};

} // namespace vl
