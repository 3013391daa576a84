#pragma once
// A hotkey service that, on every key-down of a binding, first lets the run start and then
// calls `on_press`: the shell uses it to start the pill's page while the run's fixed pauses
// pass, so a page that was released is back in time.
#include <functional>
#include <string>
#include <utility>

#include "hotkey/ports.h"

namespace vl::linux_shell {

class WarmOnPress final : public HotkeyService {
public:
  WarmOnPress(HotkeyService& inner, std::function<void()> on_press) : inner_(inner), on_press_(std::move(on_press)) {}

  Status register_hotkey(const ParsedBinding& binding, HotkeyHandler handler) override {
    return inner_.register_hotkey(binding, [handler = std::move(handler), warm = on_press_](HotkeyState s) {
      handler(s);
      if (s == HotkeyState::Pressed) warm();
    });
  }
  Status unregister_hotkey(const ParsedBinding& binding) override { return inner_.unregister_hotkey(binding); }
  std::string assigned_trigger() const override { return inner_.assigned_trigger(); }
  void watch_trigger(std::function<void(const std::string&)> changed) override {
    inner_.watch_trigger(std::move(changed));
  }

private:
  HotkeyService& inner_;
  std::function<void()> on_press_;
};

} // namespace vl::linux_shell
