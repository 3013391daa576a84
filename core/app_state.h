#pragma once
#include <mutex>
#include <optional>
#include <string>

#include "hotkey/binding.h"
#include "hotkey/ports.h"

namespace vl {

// Shared state of the core. Each member has its own lock, held for one copy or
// assignment only and never nested.
class AppState final : public PresetSource, public BindingSlot {
public:
  std::string preset() const override {
    std::lock_guard l(preset_m_);
    return preset_;
  }
  void set_preset(std::string p) {
    std::lock_guard l(preset_m_);
    preset_ = std::move(p);
  }
  std::optional<ParsedBinding> take_registered_hotkey() override {
    std::lock_guard l(hotkey_m_);
    auto v = std::move(registered_hotkey_);
    registered_hotkey_.reset();
    return v;
  }
  void set_registered_hotkey(ParsedBinding b) override {
    std::lock_guard l(hotkey_m_);
    registered_hotkey_ = std::move(b);
  }
  std::optional<ParsedBinding> registered_hotkey() const {
    std::lock_guard l(hotkey_m_);
    return registered_hotkey_;
  }

private:
  mutable std::mutex preset_m_;
  std::string preset_;
  mutable std::mutex hotkey_m_;
  std::optional<ParsedBinding> registered_hotkey_;
};

} // namespace vl
