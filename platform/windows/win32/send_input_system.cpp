// The real system behind SendInputInjector.
#include <windows.h>

#include "platform/windows/win32/send_input_injector.h"

namespace vl::win {
namespace {

INPUT input_of(const KeyEvent& e) {
  INPUT in{};
  in.type = INPUT_KEYBOARD;
  in.ki.wVk = e.key.vk;
  in.ki.wScan = e.key.scan;
  // The scan code is passed along with the virtual key. The extended flag separates keys such as
  // right Control from the left key that shares their scan code.
  in.ki.dwFlags = (e.up ? KEYEVENTF_KEYUP : 0) | (e.key.extended ? KEYEVENTF_EXTENDEDKEY : 0);
  return in;
}

Status send_events(const std::vector<KeyEvent>& events) {
  std::vector<INPUT> inputs;
  for (const KeyEvent& e : events) inputs.push_back(input_of(e));
  const UINT sent = SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
  // SendInput returns how many events it inserted; anything short of all of them is reported as an
  // error with the count.
  if (sent == inputs.size()) return {};
  // Another thread's input or the desktop's lock blocks it; the error code says which.
  return Error("SendInput sent " + std::to_string(sent) + " of " + std::to_string(inputs.size()) +
               " key events (error " + std::to_string(GetLastError()) + ")");
}

} // namespace

KeySystem win32_key_system() {
  // The layout is read once, on the thread that builds the KeySystem, and kept in the lambda.
  const HKL layout = GetKeyboardLayout(0);
  KeySystem s;
  s.is_down = [](uint16_t vk) { return (GetAsyncKeyState(vk) & 0x8000) != 0; };
  s.key_for_char = [layout](char32_t ch) -> std::optional<std::pair<uint16_t, uint8_t>> {
    // VkKeyScanExW takes a single UTF-16 unit, so characters beyond U+FFFF get no key here. In its
    // result, the low byte is the virtual key and the high byte the modifier bits.
    if (ch > 0xFFFF) return std::nullopt;
    const SHORT r = VkKeyScanExW(static_cast<WCHAR>(ch), layout);
    if (r == -1) return std::nullopt;
    return std::pair<uint16_t, uint8_t>{uint16_t(LOBYTE(r)), uint8_t(HIBYTE(r))};
  };
  s.send = send_events;
  return s;
}

std::unique_ptr<KeyInjectorFactory> make_send_input_factory() {
  return std::make_unique<SendInputFactory>(win32_key_system);
}

bool AsyncModifierProbe::any_down() {
  for (int vk : {VK_LSHIFT, VK_RSHIFT, VK_LCONTROL, VK_RCONTROL, VK_LMENU, VK_RMENU, VK_LWIN, VK_RWIN})
    if (GetAsyncKeyState(vk) & 0x8000) return true;
  return false;
}

} // namespace vl::win
