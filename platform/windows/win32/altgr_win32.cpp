// The Win32 side of altgr.h.
#include <windows.h>

#include "hotkey/keys.h"
#include "platform/windows/win32/altgr.h"
#include "platform/windows/win32/virtual_keys.h"

namespace vl::win {
namespace {

// Leaves the keyboard state alone (no dead key is stored), where Windows knows the flag.
constexpr UINT kNoStateChange = 0x4;

std::optional<char32_t> typed_with_altgr(HKL layout, uint16_t scan, bool shift) {
  BYTE state[256] = {};
  state[VK_CONTROL] = state[VK_LCONTROL] = 0x80;
  state[VK_MENU] = state[VK_RMENU] = 0x80;
  if (shift) state[VK_SHIFT] = state[VK_LSHIFT] = 0x80;
  wchar_t out[8] = {};
  const UINT vk = MapVirtualKeyExW(scan, MAPVK_VSC_TO_VK_EX, layout);
  if (!vk) return std::nullopt;
  const int n = ToUnicodeEx(vk, scan, state, out, static_cast<int>(std::size(out)), kNoStateChange, layout);
  // A dead key (n < 0) still gives its character, and takes it away as much.
  if (n == 0 || out[0] < 0x20 || (out[0] >= 0xD800 && out[0] <= 0xDFFF)) return std::nullopt;
  return static_cast<char32_t>(out[0]);
}

} // namespace

AltGrLayout current_altgr_layout() {
  const HKL layout = GetKeyboardLayout(0);
  AltGrLayout out;
  for (const KeyName& name : key_names()) {
    if (!name.bindable) continue;
    const auto key = virtual_key_of(name.code);
    if (!key) continue;
    for (bool shift : {false, true})
      if (auto ch = typed_with_altgr(layout, key->scan, shift)) out.push_back({key->scan, shift, *ch});
  }
  return out;
}

} // namespace vl::win
