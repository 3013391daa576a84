#pragma once
// Keystrokes through SendInput: a chord's events are collected and sent in one call, so
// nothing the user types lands between them. Modifiers the user holds are released per
// side, only where they are down; the Windows logo key goes up behind a dummy key.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "hotkey/ports.h"
#include "platform/windows/win32/virtual_keys.h"

namespace vl::win {

struct KeyEvent {
  VirtualKey key;
  bool up = false;
  bool operator==(const KeyEvent&) const = default;
};

// What the injector asks of the system; the real one is make_send_input_factory's.
struct KeySystem {
  std::function<bool(uint16_t vk)> is_down;
  // The virtual key that types `ch` on the current layout and the modifiers it needs
  // (VkKeyScanEx: 1 Shift, 2 Control, 4 Alt); none when no key types it.
  std::function<std::optional<std::pair<uint16_t, uint8_t>>(char32_t ch)> key_for_char;
  std::function<Status(const std::vector<KeyEvent>& events)> send;
};

class SendInputInjector final : public KeyInjector {
public:
  explicit SendInputInjector(KeySystem system) : system_(std::move(system)) {}
  ~SendInputInjector() override; // releases what it pressed, then sends what is left

  Status modifier(ModifierKey key, bool press) override;
  Status character(char32_t ch, bool press) override;
  Status named_key(const std::string& name, bool press) override;
  Status flush() override;

private:
  Status key(const VirtualKey& key, bool press);

  KeySystem system_;
  std::vector<KeyEvent> queued_;
  std::vector<VirtualKey> pressed_; // by us, not yet released
};

class SendInputFactory final : public KeyInjectorFactory {
public:
  explicit SendInputFactory(std::function<KeySystem()> system) : system_(std::move(system)) {}
  std::unique_ptr<KeyInjector> create() override { return std::make_unique<SendInputInjector>(system_()); }

private:
  std::function<KeySystem()> system_;
};

// SendInput, GetAsyncKeyState and the layout of the calling thread.
KeySystem win32_key_system();
std::unique_ptr<KeyInjectorFactory> make_send_input_factory();

// Whether the user still holds a modifier, either side (GetAsyncKeyState).
class AsyncModifierProbe final : public ModifierProbe {
public:
  bool any_down() override;
};

} // namespace vl::win
