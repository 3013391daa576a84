#pragma once
// Keys through one zwp_virtual_keyboard_v1, made at start and kept for the program's life:
// a keyboard made per chord loses its first key while the focused client sets it up.
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "hotkey/ports.h"
#include "platform/linux/wayland/connection.h"

struct xkb_context;
struct xkb_keymap;
struct xkb_state;
struct zwp_virtual_keyboard_v1;

namespace vl::wayland {

// The keyboard itself. Every key goes out with the modifier state of this keyboard alone
// (only the keys it holds), so what the user holds on their own keyboard never mixes in.
class VirtualKeyboard {
public:
  // Null when the compositor offers no virtual-keyboard manager or the keymap cannot be made.
  static std::unique_ptr<VirtualKeyboard> create(Connection& connection);
  ~VirtualKeyboard();

  // Evdev key code and layout for a keysym; false when the keymap has no key for it.
  bool find(uint32_t keysym, uint32_t& key, uint32_t& layout) const;
  Status key(uint32_t key, uint32_t layout, bool press);

private:
  VirtualKeyboard() = default;
  void send_modifiers(uint32_t layout);

  Connection* connection_ = nullptr;
  zwp_virtual_keyboard_v1* keyboard_ = nullptr;
  xkb_context* context_ = nullptr;
  xkb_keymap* keymap_ = nullptr;
  xkb_state* state_ = nullptr;
  std::set<uint32_t> down_; // keys this keyboard holds
  std::mutex mutex_;
};

class VirtualKeyInjectorFactory final : public KeyInjectorFactory {
public:
  explicit VirtualKeyInjectorFactory(std::shared_ptr<VirtualKeyboard> keyboard) : keyboard_(std::move(keyboard)) {}
  std::unique_ptr<KeyInjector> create() override;

private:
  std::shared_ptr<VirtualKeyboard> keyboard_;
};

} // namespace vl::wayland
