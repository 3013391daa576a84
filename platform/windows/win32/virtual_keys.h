#pragma once
// The program's keys (hotkey/keys.h) as Windows keys: the scan code of the position and the
// virtual key a US layout gives it. Pure tables, no Win32 calls.
#include <cstdint>
#include <optional>
#include <string>

#include "hotkey/ports.h"

namespace vl::win {

struct VirtualKey {
  uint16_t vk = 0;
  uint16_t scan = 0;     // set 1, without the 0xE0 prefix
  bool extended = false; // the 0xE0 prefix: KEYEVENTF_EXTENDEDKEY
  bool operator==(const VirtualKey&) const = default;
};

std::optional<VirtualKey> virtual_key_of(const std::string& code);

// The left- or right-hand key itself (VK_LSHIFT…), which GetAsyncKeyState reads per side.
// None for Level3: AltGr is right Alt (with left Control) on Windows.
std::optional<VirtualKey> modifier_virtual_key(ModifierKey key);

// An unassigned virtual key, typed before the Windows logo key goes up so that the shell does
// not take the lone press and release for a tap that opens the Start menu.
inline constexpr uint16_t kDummyKey = 0xE8;

} // namespace vl::win
