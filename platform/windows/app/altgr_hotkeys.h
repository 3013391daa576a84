#pragma once
// The hotkey service with the AltGr check: a registered Control+Alt binding whose key types a
// character with AltGr on the current layout takes that character from the user, and a line
// on standard error says so.
#include <functional>
#include <memory>
#include <string_view>

#include "hotkey/ports.h"
#include "platform/windows/win32/altgr.h"

namespace vl::win {

class AltGrCheckedHotkeys final : public HotkeyService {
public:
  AltGrCheckedHotkeys(std::unique_ptr<HotkeyService> inner, std::function<AltGrLayout()> layout,
                      std::function<void(std::string_view)> diag_line)
      : inner_(std::move(inner)), layout_(std::move(layout)), diag_(std::move(diag_line)) {}

  Status register_hotkey(const ParsedBinding& binding, HotkeyHandler handler) override;
  Status unregister_hotkey(const ParsedBinding& binding) override { return inner_->unregister_hotkey(binding); }

private:
  std::unique_ptr<HotkeyService> inner_;
  std::function<AltGrLayout()> layout_;
  std::function<void(std::string_view)> diag_;
};

} // namespace vl::win
